#!/usr/bin/env bash
# Three regions of the bus on this machine, measured: regions A, B and C,
# each a network namespace with a JetStream cluster of three nats-servers
# (the cluster named after the region, its servers tagged region:<name>),
# joined by gateways into one supercluster. The regions reach each other over
# links delayed by wirefilter between vde switches (round trips A-B 20 ms,
# B-C 50 ms, A-C 80 ms); a fourth namespace reaches every region without
# delay, for the measuring program. It prints, per region, a request's time
# to a queue group with a member in every region (answered in the region)
# against one to each other region, a write in one region
# until a watch and a read in another have it, and what happens when region
# C is cut off by nftables and healed. Then it runs zeroconfig-service
# --registry --region <name> --regions A,B,C in each region and prints the
# registry's figures: a query's time in each region, an announcement in one
# region until a watch and a query in another have it, and a second cut of C
# with the time every region takes after the heal to list every node exactly
# once. Everything it starts (namespaces,
# processes by their ids, links, files) goes when it ends, also when
# interrupted. Needs root.
#
#   scripts/regions.sh [BUILD_DIR]   # BUILD_DIR holds bench/regions_probe and
#                                    # tools/zeroconfig-service (build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -gt 1 ]]; then
  echo "usage: scripts/regions.sh [BUILD_DIR]" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "regions: network namespaces need root" >&2
  exit 1
fi
build_dir=${1:-build/release}
probe=$build_dir/bench/regions_probe
service=$build_dir/tools/zeroconfig-service
for program in "$probe" "$service"; do
  if [[ ! -x $program ]]; then
    echo "regions: no $program; build it: cmake --preset release && cmake --build --preset release --target regions_probe zeroconfig-service" >&2
    exit 1
  fi
done
scripts/install-deps.sh --regions

regions=(A B C)
# Each link: its two regions and its round trip in ms.
links=("A B 20" "B C 50" "A C 80")
cut_seconds=15
prefix=zc$$
observer=$prefix-obs
work=$(mktemp -d /tmp/zeroconfig-regions-XXXXXX)
pids=()

cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    # A server that lingers past its grace is killed.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  local ns
  for ns in "${regions[@]/#/$prefix-}" "$observer"; do
    ip netns delete "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ns_of() { echo "$prefix-$1"; }
index_of() { case $1 in A) echo 1 ;; B) echo 2 ;; C) echo 3 ;; esac; }
# The address every server of a region listens on.
address_of() { echo "10.201.0.$(index_of "$1")"; }
url_of() { echo "nats://$(address_of "$1"):$((4222 + $2))"; }
run_probe() { ip netns exec "$observer" "$probe" "$@"; }

# Starts `command...` in the background and keeps its id for the cleanup.
spawn() {
  "$@" >>"$work/processes.log" 2>&1 &
  pids+=("$!")
}
# Starts a daemon that writes its id to `pidfile`, and keeps the id.
spawn_daemon() {
  local pidfile=$1
  shift
  "$@" >>"$work/processes.log" 2>&1
  for _ in $(seq 50); do [[ -s $pidfile ]] && break; sleep 0.1; done
  pids+=("$(cat "$pidfile")")
}

echo "regions: namespaces"
ip netns add "$observer"
ip -n "$observer" link set lo up
for region in "${regions[@]}"; do
  ns=$(ns_of "$region")
  i=$(index_of "$region")
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$(address_of "$region")/32" dev lo
  # The observer's own undelayed link to the region.
  ip link add "${prefix}o$i" netns "$observer" type veth peer name observer netns "$ns"
  ip -n "$observer" addr add "10.202.$i.1/30" dev "${prefix}o$i"
  ip -n "$observer" link set "${prefix}o$i" up
  ip -n "$observer" route add "$(address_of "$region")/32" via "10.202.$i.2"
  ip -n "$ns" addr add "10.202.$i.2/30" dev observer
  ip -n "$ns" link set observer up
done

echo "regions: links"
k=0
for link in "${links[@]}"; do
  read -r from to rtt <<<"$link"
  k=$((k + 1))
  ends=("$from 1 $to" "$to 2 $from")
  for end in "${ends[@]}"; do
    read -r here host there <<<"$end"
    # A switch in the region's namespace, its tap the region's end of the link.
    spawn_daemon "$work/switch-$here$there.pid" ip netns exec "$(ns_of "$here")" \
      vde_switch -s "$work/switch-$here$there" -t "to$there" -d -p "$work/switch-$here$there.pid"
    ip -n "$(ns_of "$here")" addr add "10.203.$k.$host/30" dev "to$there"
    ip -n "$(ns_of "$here")" link set "to$there" up
  done
  ip -n "$(ns_of "$from")" route add "$(address_of "$to")/32" via "10.203.$k.2"
  ip -n "$(ns_of "$to")" route add "$(address_of "$from")/32" via "10.203.$k.1"
  # Half the round trip each way.
  spawn_daemon "$work/wire-$from$to.pid" wirefilter -v "$work/switch-$from$to:$work/switch-$to$from" \
    -d "$((rtt / 2))" --daemon --pidfile "$work/wire-$from$to.pid"
done

echo "regions: nine nats-servers"
for region in "${regions[@]}"; do
  address=$(address_of "$region")
  gateways=""
  for other in "${regions[@]}"; do
    [[ $other == "$region" ]] && continue
    other_address=$(address_of "$other")
    gateways+="    {name: $other, urls: [nats://$other_address:7222, nats://$other_address:7223, nats://$other_address:7224]}"$'\n'
  done
  for j in 0 1 2; do
    # Pings every 2 s, so that a silent cut closes a gateway within seconds.
    cat >"$work/$region-$j.conf" <<CONF
server_name: $region-$j
server_tags: ["region:$region"]
listen: $address:$((4222 + j))
http: $address:$((8222 + j))
ping_interval: "2s"
ping_max: 2
jetstream { store_dir: "$work/$region-$j" }
cluster {
  name: $region
  listen: $address:$((6222 + j))
  routes: [nats-route://$address:6222, nats-route://$address:6223, nats-route://$address:6224]
}
gateway {
  name: $region
  listen: $address:$((7222 + j))
  gateways: [
$gateways  ]
}
CONF
    spawn ip netns exec "$(ns_of "$region")" nats-server -c "$work/$region-$j.conf"
  done
done

echo "regions: each region's bucket, three replicas in its cluster"
for region in "${regions[@]}"; do
  echo "  $region held by: $(run_probe bucket "$(url_of "$region" 0)" "$region")"
done

echo
echo "Request (ms, median of 50) to a queue group with a member in every region,"
echo "and to a member in one other region alone"
for region in "${regions[@]}"; do
  far=()
  for other in "${regions[@]}"; do
    [[ $other != "$region" ]] && far+=("$(url_of "$other" 0)")
  done
  read -r in_region near <<<"$(run_probe latency "$(url_of "$region" 1)" "$(url_of "$region" 0)" "${far[@]}")"
  line="  $region: $in_region ($near of 50 answered in $region)"
  for other in "${regions[@]}"; do
    [[ $other == "$region" ]] && continue
    read -r to_other _ <<<"$(run_probe latency "$(url_of "$region" 1)" "$(url_of "$other" 0)")"
    line+=", to $other $to_other"
  done
  echo "$line"
done

echo
echo "A write in a region's bucket until another region has it (ms: its watch, a read)"
for region in "${regions[@]}"; do
  for other in "${regions[@]}"; do
    [[ $other == "$region" ]] && continue
    read -r watched read_ms <<<"$(run_probe spread "$(url_of "$region" 0)" "$region" "$(url_of "$other" 1)")"
    echo "  $region -> $other: watch $watched, read $read_ms"
  done
done

echo
echo "Region C cut off (nftables drops its links to A and B)"
run_probe put "$(url_of C 0)" C before >/dev/null
cut_at=$(date +%s%N)
ip netns exec "$(ns_of C)" nft -f - <<'NFT'
table inet zeroconfig_cut {
  chain input { type filter hook input priority 0; iifname { "toA", "toB" } drop; }
  chain output { type filter hook output priority 0; oifname { "toA", "toB" } drop; }
}
NFT
echo "  in C, making a stream: $(run_probe create "$(url_of C 1)" MadeInTheCut C)"
echo "  in C, a write to C's bucket: $(run_probe put "$(url_of C 0)" C during)"
echo "  in C, a read of C's bucket: $(run_probe read "$(url_of C 1)" C)"
echo "  in A, a write to A's bucket: $(run_probe put "$(url_of A 0)" A during)"
echo "  in A, a read of C's bucket: $(run_probe read "$(url_of A 1)" C)"
made=$(run_probe create "$(url_of A 1)" MadeDuringTheCut A || true)
until [[ $made == ok ]]; do sleep 0.5; made=$(run_probe create "$(url_of A 1)" MadeDuringTheCut A || true); done
echo "  A and B make streams again $((($(date +%s%N) - cut_at) / 1000000)) ms after the cut"

# Held long enough for the servers' pings to close the gateways to C.
while (($(date +%s%N) - cut_at < cut_seconds * 1000000000)); do sleep 0.5; done
ip netns exec "$(ns_of C)" nft delete table inet zeroconfig_cut
echo "Healed after $((($(date +%s%N) - cut_at) / 1000000)) ms of cut"
echo "  A reads the write C took during the cut $(run_probe await "$(url_of A 1)" C during) ms after the heal"

cut_c() {
  ip netns exec "$(ns_of C)" nft -f - <<'NFT'
table inet zeroconfig_cut {
  chain input { type filter hook input priority 0; iifname { "toA", "toB" } drop; }
  chain output { type filter hook output priority 0; oifname { "toA", "toB" } drop; }
}
NFT
}

echo
echo "The registry: zeroconfig-service --registry --region <region> --regions A,B,C in each region"
for region in "${regions[@]}"; do
  urls="$(url_of "$region" 0),$(url_of "$region" 1),$(url_of "$region" 2)"
  ip netns exec "$(ns_of "$region")" env ORVA_BUS_URL="$urls" "$service" --registry \
    --region "$region" --regions A,B,C --host-name "svc-$region" >"$work/service-$region.log" 2>&1 &
  pids+=("$!")
done
for region in "${regions[@]}"; do
  for _ in $(seq 600); do
    grep -q "answering the NATS service API" "$work/service-$region.log" && break
    sleep 0.1
  done
done
nodes=()
for region in "${regions[@]}"; do
  run_probe announce "$(url_of "$region" 1)" "in-$region" >/dev/null
  nodes+=("in-$region")
done
for region in "${regions[@]}"; do
  run_probe listed "$(url_of "$region" 1)" "${nodes[@]}" >/dev/null
done
echo "Query (ms, median of 50, through a server of the region; nodes listed)"
for region in "${regions[@]}"; do
  read -r query_ms listed <<<"$(run_probe query "$(url_of "$region" 1)")"
  echo "  $region: $query_ms ($listed nodes)"
done
echo "An announcement in one region until another region's watch and query have it (ms)"
for region in "${regions[@]}"; do
  for other in "${regions[@]}"; do
    [[ $other == "$region" ]] && continue
    read -r watched listed <<<"$(run_probe reach "$(url_of "$region" 1)" "$(url_of "$other" 1)" "$region-to-$other")"
    nodes+=("$region-to-$other")
    echo "  $region -> $other: watch $watched, query $listed"
  done
done

echo "Region C cut off again, for ${cut_seconds} s"
cut_at=$(date +%s%N)
cut_c
sleep 5
echo "  in C, an announcement: $(run_probe announce "$(url_of C 1)" during-cut-C)"
echo "  in A, an announcement: $(run_probe announce "$(url_of A 1)" during-cut-A)"
nodes+=(during-cut-C during-cut-A)
echo "  C lists: $(run_probe query "$(url_of C 1)" | cut -d' ' -f2) nodes, A lists: $(run_probe query "$(url_of A 1)" | cut -d' ' -f2)"
while (($(date +%s%N) - cut_at < cut_seconds * 1000000000)); do sleep 0.5; done
ip netns exec "$(ns_of C)" nft delete table inet zeroconfig_cut
echo "Healed: every region lists all ${#nodes[@]} nodes, each once, after (ms)"
listings=()
for region in "${regions[@]}"; do
  run_probe listed "$(url_of "$region" 1)" "${nodes[@]}" >"$work/healed-$region" &
  listings+=("$!")
done
for i in "${!regions[@]}"; do
  wait "${listings[$i]}" || true
  echo "  ${regions[$i]}: $(cat "$work/healed-${regions[$i]}")"
done
