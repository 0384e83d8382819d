#!/usr/bin/env bash
# A chaos run: three nats-servers joined by routes on free loopback ports,
# two zeroconfig-service instances with tests/soak/nodes.json, and a client
# of 16 threads that queries through all three servers without pause, while
# a seeded random schedule kills (SIGKILL) a server or a service every few
# seconds and starts it again a moment later. Every process is started,
# killed and stopped by its process id, also when the run is interrupted.
#
#   scripts/soak.sh [--build-dir DIR] [--seed N] [SECONDS]
#
# SECONDS is the length of the run (60 by default). Without --build-dir it
# builds the client and the service in the release preset's build/release
# first; the seed is printed, and --seed repeats a run's schedule. The
# client (tests/soak/) reports calls, answered share, the longest call and
# its resident memory, and fails the run when a call takes more than its
# time-out + 100 ms, a result holds anything but the services' nodes, its
# resident set grows by more than 16 MiB after the warm-up, or no query is
# answered for 5 s while a server and a service are up. A server or a
# service that ends by itself fails the run too. The logs of a failed run
# are kept.
set -euo pipefail

usage() {
  echo "usage: scripts/soak.sh [--build-dir DIR] [--seed N] [SECONDS]" >&2
  exit 2
}
seconds=60
build_dir=
seed=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir)
      [[ $# -ge 2 ]] || usage
      build_dir=$2
      shift 2
      ;;
    --seed)
      [[ $# -ge 2 && $2 =~ ^[0-9]{1,9}$ ]] || usage
      seed=$((10#$2))
      shift 2
      ;;
    *)
      [[ $1 =~ ^[1-9][0-9]{0,5}$ ]] || usage
      seconds=$1
      shift
      ;;
  esac
done
seed=${seed:-$((SRANDOM % 1000000))}
# A build folder is named from where the script is called; the rest of the
# script works from the project's root.
if [[ -n $build_dir && $build_dir != /* ]]; then build_dir=$PWD/$build_dir; fi
cd "$(dirname "$0")/.."
# The time-out of every call: loopback answers within milliseconds, and a
# call cut off by a kill waits it out.
time_out_ms=2000
# The time stamp that begins each line of a service's log (RFC 3339, UTC).
log_stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '

scripts/install-deps.sh --test
if [[ -z $build_dir ]]; then
  build_dir=build/release
  echo "building the client and the service in $build_dir ..."
  mkdir -p "$build_dir"
  if ! { cmake --preset release &&
    cmake --build --preset release --target zeroconfig_soak_client zeroconfig-service; } \
    >"$build_dir/soak-build.log" 2>&1; then
    tail -n 40 "$build_dir/soak-build.log" >&2
    echo "soak: the build failed; its log: $build_dir/soak-build.log" >&2
    exit 1
  fi
fi
client=$build_dir/tests/soak/zeroconfig_soak_client
service=$build_dir/tools/zeroconfig-service
nodes=tests/soak/nodes.json
for program in "$client" "$service"; do
  if [[ ! -x $program ]]; then
    echo "soak: $program is not built" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zeroconfig-soak.XXXXXX")
# The processes of the run: 0 to 2 the servers, 3 and 4 the services.
names=("server 0" "server 1" "server 2" "service 0" "service 1")
pids=("" "" "" "" "")
up=(0 0 0 0 0)
restart_at=("" "" "" "" "")
starts=(0 0 0 0 0)
log_filters=("" "")
client_pid=
failed=0
keep_logs=0

# The client follows the run through this pipe: one line per process going
# up or down; its end ends the run. Opened for reading and writing, so that
# writing to it never blocks nor fails; every other child is started with it
# closed, or the client would never see its end.
mkfifo "$work/control"
exec {control}<>"$work/control"

# Whether the process `pid`, a child of this script, has ended (and waits to
# be reaped).
ended() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  [[ ${stat%% *} == Z ]]
}

# Stops the process `pid` with SIGTERM, with SIGKILL if it lingers for 5 s.
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    if ended "$pid"; then break; fi
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_all() {
  if [[ -n ${control-} ]]; then exec {control}>&-; fi
  if [[ -n $client_pid ]]; then stop_pid "$client_pid"; fi
  local i
  for i in 4 3 2 1 0; do
    if [[ -n ${pids[i]} ]]; then stop_pid "${pids[i]}"; fi
  done
  for i in 0 1; do
    if [[ -n ${log_filters[i]} ]]; then stop_pid "${log_filters[i]}"; fi
  done
  if [[ $keep_logs -eq 1 ]]; then
    echo "soak: the logs are in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The time in milliseconds, in `now`.
clock() {
  local micros=${EPOCHREALTIME//[^0-9]/}
  now=$((micros / 1000))
}
# A number drawn from the seeded schedule between $1 and $2, in `drawn`.
draw() {
  drawn=$(($1 + RANDOM % ($2 - $1 + 1)))
}
event() {
  clock
  local elapsed=$((now - run_start))
  printf '%4d.%d s  %s\n' $((elapsed / 1000)) $((elapsed % 1000 / 100)) "$*"
}
tell() {
  printf '%s\n' "$*" >&"$control"
}

# Waits up to 10 s for the log of the process `pid` to hold `pattern`;
# fails when the process ends first or the time runs out.
wait_for() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 200); do
    if grep -q -- "$pattern" "$file" 2>/dev/null; then return 0; fi
    if ended "$pid"; then return 1; fi
    sleep 0.05
  done
  return 1
}

# The servers' ports: below the range the kernel hands out for outgoing
# connections, so that none of the client's connections can hold a port
# while its server is down.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
port_low=10000
port_high=$ephemeral_low
if [[ $((port_high - port_low)) -lt 1000 ]]; then
  port_low=1024
  port_high=65536
fi
choose_ports() {
  local used=" " port i
  client_ports=()
  route_ports=()
  for i in 0 1 2 3 4 5; do
    while :; do
      port=$((port_low + SRANDOM % (port_high - port_low)))
      if [[ $used != *" $port "* ]]; then break; fi
    done
    used+="$port "
    if [[ $i -lt 3 ]]; then client_ports+=("$port"); else route_ports+=("$port"); fi
  done
}

write_server_config() {
  local i=$1 j routes=
  for j in 0 1 2; do
    if [[ $j -ne $i ]]; then routes+="${routes:+, }nats-route://127.0.0.1:${route_ports[j]}"; fi
  done
  cat >"$work/server$i.conf" <<EOF
server_name: soak-$i
listen: 127.0.0.1:${client_ports[i]}
cluster {
  name: zeroconfig-soak
  listen: 127.0.0.1:${route_ports[i]}
  routes: [$routes]
  no_advertise: true
}
EOF
}

# The client URLs of all three servers, starting with server $1.
bus_urls() {
  local first=$1 k urls=
  for k in 0 1 2; do
    urls+="${urls:+,}nats://127.0.0.1:${client_ports[(first + k) % 3]}"
  done
  echo "$urls"
}

# Starts process $1 and waits until it serves; fails when it does not.
start() {
  local i=$1 log
  starts[i]=$((starts[i] + 1))
  log="$work/process$i.${starts[i]}.log"
  if [[ $i -lt 3 ]]; then
    nats-server -c "$work/server$i.conf" >"$log" 2>&1 {control}>&- &
    pids[i]=$!
    wait_for "$log" "Server is ready" "${pids[i]}" || return 1
  else
    # The service logs a line per query; its log keeps everything else.
    local s=$((i - 3))
    [[ -p $work/service$s.pipe ]] || mkfifo "$work/service$s.pipe"
    grep --line-buffered -v -E "^$log_stamp"'zeroconfig-service: (query from|confirm #)' \
      <"$work/service$s.pipe" >"$log" {control}>&- &
    log_filters[s]=$!
    ORVA_BUS_URL=$(bus_urls "$s") "$service" "$nodes" >"$work/service$s.pipe" 2>&1 {control}>&- &
    pids[i]=$!
    wait_for "$log" "serving ZeroConfig.7094" "${pids[i]}" || return 1
  fi
  up[i]=1
}

# Reaps process $1 once it has ended (or been killed); its exit status in
# `status`.
reap() {
  local i=$1
  status=0
  wait "${pids[i]}" 2>/dev/null || status=$?
  pids[i]=
  up[i]=0
  if [[ $i -ge 3 && -n ${log_filters[i - 3]} ]]; then
    wait "${log_filters[i - 3]}" || true
    log_filters[i - 3]=
  fi
}

# The three servers, each routed to the other two; on a port that turns out
# to be taken, the whole cluster once more on other ports.
for _ in 1 2 3 4 5; do
  choose_ports
  for i in 0 1 2; do write_server_config "$i"; done
  ready=1
  for i in 0 1 2; do
    if ! start "$i"; then
      ready=0
      break
    fi
  done
  [[ $ready -eq 1 ]] && break
  for i in 0 1 2; do
    if [[ -n ${pids[i]} ]]; then
      stop_pid "${pids[i]}"
      pids[i]=
    fi
  done
done
if [[ $ready -ne 1 ]]; then
  keep_logs=1
  echo "soak: the servers did not start" >&2
  exit 1
fi
for i in 3 4; do
  if ! start "$i"; then
    keep_logs=1
    echo "soak: ${names[i]} did not start" >&2
    exit 1
  fi
done

echo "soak: $seconds s, seed $seed (scripts/soak.sh --seed $seed $seconds repeats the schedule)"
for i in 0 1 2; do
  echo "${names[i]}: nats://127.0.0.1:${client_ports[i]}, routes on ${route_ports[i]} (pid ${pids[i]})"
done
for i in 3 4; do
  echo "${names[i]}: zeroconfig-service with $nodes, dialing $(bus_urls $((i - 3))) (pid ${pids[i]})"
done

ORVA_BUS_URL=$(bus_urls 0) "$client" --nodes "$nodes" --timeout-ms "$time_out_ms" --seed "$seed" \
  <"$work/control" {control}>&- &
client_pid=$!
echo "client: $client_pid, 16 threads, time-out $time_out_ms ms"
for i in 0 1 2 3 4; do tell "up ${names[i]}"; done

RANDOM=$seed
kills=0
restarts=0
refused=0
by_themselves=0
clock
run_start=$now
run_end=$((run_start + seconds * 1000))
draw 1000 4000
next_event=$((now + drawn))

# Kills process $1 and plans its restart.
kill_process() {
  local i=$1
  local pid=${pids[i]}
  kill -KILL "$pid"
  tell "down ${names[i]}"
  reap "$i"
  kills=$((kills + 1))
  draw 500 4000
  clock
  restart_at[i]=$((now + drawn))
  event "killed ${names[i]} (pid $pid); back in $drawn ms"
}

restart_process() {
  local i=$1 began=$now
  restart_at[i]=
  if start "$i"; then
    tell "up ${names[i]}"
    restarts=$((restarts + 1))
    clock
    event "restarted ${names[i]} (pid ${pids[i]}), ready after $((now - began)) ms"
  else
    # A service that finds no server refuses to start; so would a server
    # whose port another process has taken meanwhile.
    if ! ended "${pids[i]}"; then kill -KILL "${pids[i]}"; fi
    reap "$i"
    refused=$((refused + 1))
    clock
    restart_at[i]=$((now + 1000))
    event "${names[i]} did not start (exit status $status); again in 1000 ms"
  fi
}

while clock && [[ $now -lt $run_end ]]; do
  if ended "$client_pid"; then
    echo "soak: the client ended early" >&2
    failed=1
    break
  fi
  for i in 0 1 2 3 4; do
    if [[ ${up[i]} -eq 1 ]] && ended "${pids[i]}"; then
      tell "down ${names[i]}"
      pid=${pids[i]}
      reap "$i"
      by_themselves=$((by_themselves + 1))
      restart_at[i]=$((now + 1000))
      event "${names[i]} (pid $pid) ended by itself, exit status $status"
    fi
  done
  for i in 0 1 2 3 4; do
    if [[ -n ${restart_at[i]} && $now -ge ${restart_at[i]} ]]; then restart_process "$i"; fi
  done
  if [[ $now -ge $next_event ]]; then
    victim=$((RANDOM % 5))
    if [[ ${up[victim]} -eq 1 ]]; then
      kill_process "$victim"
    elif [[ -n ${restart_at[victim]} ]]; then
      restart_process "$victim"
    fi
    draw 1000 4000
    next_event=$((now + drawn))
  fi
  sleep 0.05
done

# The end of the control pipe ends the client's calls; the calls under way
# end within their time-out.
exec {control}>&-
unset control
for _ in $(seq $(((time_out_ms + 10000) / 50))); do
  if ended "$client_pid"; then break; fi
  sleep 0.05
done
client_status=0
if ended "$client_pid"; then
  wait "$client_pid" || client_status=$?
else
  echo "soak: the client did not stop within $((time_out_ms / 1000 + 10)) s" >&2
  kill -KILL "$client_pid"
  wait "$client_pid" || true
  client_status=1
fi
client_pid=

# What the services warned of, by kind: for a run that passed too, since a
# warning may tell of a fault that no criterion catches.
{ grep -h -E "^$log_stamp"'zeroconfig-service: (warning|error): ' "$work"/process[34].*.log || true; } |
  sed -E "s/^${log_stamp}zeroconfig-service: //" | sort | uniq -c | sort -rn | head -n 8 >"$work/warnings"
if [[ -s $work/warnings ]]; then
  echo "the services' warnings and errors, by kind:"
  sed -E "s/^ *([0-9]+) /  \1 x /" "$work/warnings"
fi
echo "schedule: $kills kills, $restarts restarts, $refused refused starts (a service finds no" \
  "server), $by_themselves processes ended by themselves"
if [[ $by_themselves -gt 0 ]]; then
  echo "FAILED: $by_themselves processes ended by themselves"
  failed=1
fi
if [[ $client_status -ne 0 || $failed -ne 0 ]]; then
  keep_logs=1
  echo "soak: failed (seed $seed)" >&2
  exit 1
fi
echo "soak: passed"
