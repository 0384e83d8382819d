#!/usr/bin/env bash
# The whole system at work: installs what is missing (the build packages and
# nats-server), builds the library and the tools alone (the tools preset),
# starts a bus (nats-server with JetStream on a free loopback port, its store
# in a throwaway folder) and the reference ZeroConfig service with
# examples/nodes.json and its live registry, asks the service with the
# command-line tool, announces a node that goes offline and then away once
# its announcer is killed, with a watch of its type beside, and stops every
# process again, also when interrupted.
#
#   scripts/demo.sh              # install, build, run
#   scripts/demo.sh BUILD_DIR    # run with the tools already built in BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -gt 1 ]]; then
  echo "usage: scripts/demo.sh [BUILD_DIR]" >&2
  exit 2
fi
if [[ $# -eq 1 ]]; then
  build_dir=$1
else
  echo "demo: packages (scripts/install-deps.sh --demo)"
  scripts/install-deps.sh --demo
  build_dir=build/tools
  echo "demo: configuring the tools preset in $build_dir"
  mkdir -p "$build_dir"
  if ! cmake --preset tools >"$build_dir/demo-configure.log" 2>&1; then
    cat "$build_dir/demo-configure.log" >&2
    echo "demo: the configuration failed" >&2
    exit 1
  fi
  echo "demo: building the library and the tools"
  cmake --build --preset tools
  echo
fi
service=$build_dir/tools/zeroconfig-service
cli=$build_dir/tools/zeroconfig
for program in "$service" "$cli"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is not built" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zeroconfig-demo.XXXXXX")
bus_pid=
service_pid=
announcer_pid=
watcher_pid=
stop() {
  if [[ -n $announcer_pid ]]; then
    kill -KILL "$announcer_pid" 2>/dev/null || true
  fi
  if [[ -n $watcher_pid ]]; then
    kill -TERM "$watcher_pid" 2>/dev/null || true
    wait "$watcher_pid" 2>/dev/null || true
  fi
  if [[ -n $service_pid ]]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [[ -n $bus_pid ]]; then
    kill -TERM "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to 10 s for a file to hold a line matching a pattern, while the
# process of the given id runs.
wait_for() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 200); do
    if grep -q -- "$pattern" "$file" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "demo: gave up waiting; its log:" >&2
  cat "$file" >&2 || true
  return 1
}

# The bus picks a free port itself and writes it to a ports file.
nats-server -a 127.0.0.1 -p -1 --ports_file_dir "$work" -js -sd "$work/store" >"$work/bus.log" 2>&1 &
bus_pid=$!
wait_for "$work/bus.log" "Server is ready" "$bus_pid"
url=$(sed -n 's/.*"nats":\["\([^"]*\)".*/\1/p' "$work"/nats-server_"$bus_pid".ports)
echo "bus:     nats-server at $url (pid $bus_pid)"

"$service" --bus "$url" --registry examples/nodes.json 2>"$work/service.log" &
service_pid=$!
wait_for "$work/service.log" "serving ZeroConfig.Announce" "$service_pid"
echo "service: zeroconfig-service with examples/nodes.json (pid $service_pid)"

export ORVA_BUS_URL=$url
run() {
  echo
  echo "\$ zeroconfig $*"
  "$cli" "$@"
}
run query orva,Kelvo
run query --local orva,Kelvo
run query --remote orva,Kelvo
run confirm

# Polls, up to 10 s, until the node kelvo-live is listed offline. Each poll
# is a query the service logs.
await_offline() {
  for _ in $(seq 40); do
    if grep -qE '^kelvo-live .* no$' <<<"$("$cli" query orva,Kelvo 2>/dev/null || true)"; then
      return 0
    fi
    sleep 0.25
  done
  echo "demo: kelvo-live did not go offline" >&2
  return 1
}

# A watch of orva,Kelvo runs beside the steps below; after each, the lines
# it printed since are shown.
echo
echo "\$ zeroconfig watch orva,Kelvo &"
"$cli" watch orva,Kelvo >"$work/watch.log" 2>&1 &
watcher_pid=$!
wait_for "$work/watch.log" "^in-sync" "$watcher_pid"
cat "$work/watch.log"
watch_shown=$(wc -l <"$work/watch.log")
# Waits for the watch to print a line matching a pattern, then shows what it
# printed since it was last shown.
show_watch() {
  wait_for "$work/watch.log" "$1" "$watcher_pid"
  echo "(the watch:)"
  tail -n +"$((watch_shown + 1))" "$work/watch.log"
  watch_shown=$(wc -l <"$work/watch.log")
}

echo
echo "\$ zeroconfig announce --ttl 1 --address 10.0.0.30 --display \"Kelvo on this machine\" orva,Kelvo kelvo-live 7401 &"
"$cli" announce --ttl 1 --address 10.0.0.30 --display "Kelvo on this machine" orva,Kelvo kelvo-live 7401 \
  >"$work/announce.log" 2>&1 &
announcer_pid=$!
# Its death by SIGKILL is the point of the demo, not news for the shell to print.
disown "$announcer_pid"
wait_for "$work/announce.log" "^announced" "$announcer_pid"
cat "$work/announce.log"
show_watch "^added  kelvo-live"
run query orva,Kelvo

kill -KILL "$announcer_pid"
while kill -0 "$announcer_pid" 2>/dev/null; do sleep 0.05; done
announcer_pid=
echo
echo "(the announcer is killed with SIGKILL: no more renewals; offline after its TTL of 1 s)"
sleep 1
await_offline
show_watch "^offline  kelvo-live"
run query orva,Kelvo
echo
echo "(gone after three TTLs)"
wait_for "$work/service.log" 'expired "orva,Kelvo" "kelvo-live"' "$service_pid"
show_watch "^removed  kelvo-live"
run query orva,Kelvo

kill -TERM "$watcher_pid"
wait "$watcher_pid"
watcher_pid=

kill -TERM "$service_pid"
wait "$service_pid"
service_pid=
echo
echo "The service's log:"
cat "$work/service.log"
