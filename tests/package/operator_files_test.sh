#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what an operator reads
# and runs the service with:
#   operator_files_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR man
#     the manual pages render without a warning and have the sections users
#     look for, the options and the environment variables each tool reads
#     (for watch, its events too); apropos finds both once mandb indexed the
#     prefix; the example nodes file is installed where docs/operations.md
#     says
#   operator_files_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR unit
#     the systemd unit passes systemd-analyze verify (its ExecStart and its
#     man: documentation reachable) and keeps its exposure at 2.0 or below
#     (systemd-analyze security) and wants nats-server.service; skipped (77)
#     where systemd-analyze is missing
#   operator_files_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR bus
#     the drop-in for Debian's nats-server starts it, with the package's own
#     configuration, on the bus the tools dial by default and with JetStream
#     on: the installed service serves its registry on it (run on a free port
#     here, the drop-in's port being the default one); skipped (77) without
#     Debian's nats-server
set -euo pipefail
cmake=$1 build_dir=$2 source_dir=$3 work=$4 check=$5

fail() {
  echo "operator_files_test: $*" >&2
  exit 1
}

rm -rf "$work"
"$cmake" --install "$build_dir" --prefix "$work/prefix" >"$work.log" 2>&1 ||
  fail "the install failed: $(cat "$work.log")"
prefix=$work/prefix

case $check in
  man)
    for page in zeroconfig zeroconfig-service; do
      file=$prefix/share/man/man1/$page.1
      [[ -f $file ]] || fail "no manual page $file"
      warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
      [[ -z $warnings ]] || fail "$page(1) renders with warnings: $warnings"
      text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
      headings=(NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT 'EXIT STATUS' EXAMPLES 'SEE ALSO')
      variables=(ORVA_BUS_URL SSL_CERT_FILE)
      if [[ $page == zeroconfig-service ]]; then
        headings+=(FILES SIGNALS)
        variables+=(ORVA_REGISTRY_BUS_URL NOTIFY_SOCKET JOURNAL_STREAM)
      else
        variables+=(ORVA_BUS_INBOX_PREFIX)
      fi
      for heading in "${headings[@]}"; do
        grep -q "^$heading\$" <<<"$text" || fail "$page(1) has no $heading: $text"
      done
      environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' <<<"$text")
      for variable in "${variables[@]}"; do
        grep -q "^       $variable" <<<"$environment" ||
          fail "$page(1) does not list $variable under ENVIRONMENT: $environment"
      done
      grep -q -- '--help' <<<"$text" || fail "$page(1) lists no options: $text"
    done
    grep -q -- '--bus URL' <<<"$(man -l "$prefix/share/man/man1/zeroconfig-service.1")" ||
      fail "zeroconfig-service(1) does not document --bus"
    grep -q '^zeroconfig query' <<<"$(MANWIDTH=80 man -l "$prefix/share/man/man1/zeroconfig.1")" ||
      fail "zeroconfig(1) has no section for the query command"
    # Wide enough that no word is hyphenated at a line's end.
    watch=$(MANWIDTH=1000 man -l "$prefix/share/man/man1/zeroconfig.1" 2>/dev/null |
      sed -n '/^zeroconfig watch/,$p')
    for word in --json --local --remote present in-sync added changed online offline removed \
      lost-sync; do
      grep -q -- "$word" <<<"$watch" || fail "zeroconfig(1) says nothing of $word for watch: $watch"
    done
    # Each exit status of a command is told under EXIT STATUS.
    statuses=$(MANWIDTH=1000 man -l "$prefix/share/man/man1/zeroconfig.1" 2>/dev/null |
      sed -n '/^EXIT STATUS$/,/^EXAMPLES$/p')
    for status in 0 1 2 3 4 5; do
      grep -q "^       $status " <<<"$statuses" || fail "zeroconfig(1) does not tell exit status $status: $statuses"
    done
    grep -q "^       5 .*withdraw" <<<"$statuses" || fail "zeroconfig(1) gives 5 not to withdraw: $statuses"

    mandb -q "$prefix/share/man" 2>/dev/null || fail "mandb cannot index $prefix/share/man"
    found=$(apropos -M "$prefix/share/man" zeroconfig)
    for page in 'zeroconfig (1)' 'zeroconfig-service (1)'; do
      grep -qF "$page" <<<"$found" || fail "apropos zeroconfig does not find $page: $found"
    done

    nodes=$prefix/share/zeroconfig/nodes.json
    cmp -s "$nodes" "$source_dir/examples/nodes.json" || fail "no example nodes file at $nodes"
    grep -q '/usr/local/share/zeroconfig/nodes.json' "$source_dir/docs/operations.md" ||
      fail "docs/operations.md does not name the installed nodes file"
    ;;
  unit)
    if ! command -v systemd-analyze >/dev/null; then
      echo "skipped: systemd-analyze is not installed"
      exit 77
    fi
    unit=$prefix/share/zeroconfig/systemd/zeroconfig-service.service
    [[ -f $unit ]] || fail "no unit $unit"
    grep -q "^ExecStart=$prefix/bin/zeroconfig-service " "$unit" ||
      fail "the unit does not start the installed service: $(grep ExecStart "$unit")"
    verified=$(MANPATH=$prefix/share/man: systemd-analyze verify "$unit" 2>&1) ||
      fail "systemd-analyze verify: $verified"
    [[ -z $verified ]] || fail "systemd-analyze verify: $verified"
    exposure=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) ||
      fail "the unit's exposure is above 2.0: $(tail -n 1 <<<"$exposure")"
    tail -n 1 <<<"$exposure"
    grep -q '^Wants=.*nats-server\.service' "$unit" || fail "the unit does not want nats-server.service"
    ;;
  bus)
    if [[ ! -f /lib/systemd/system/nats-server.service || ! -f /etc/nats-server.conf ]]; then
      echo "skipped: Debian's nats-server is not installed"
      exit 77
    fi
    dropin=$prefix/share/zeroconfig/systemd/nats-server.service.d/zeroconfig.conf
    [[ -f $dropin ]] || fail "no drop-in $dropin"
    command=$(sed -n 's/^ExecStart=\(.\+\)$/\1/p' "$dropin")
    [[ -n $command ]] || fail "the drop-in starts nothing"
    default_bus=$("$prefix/bin/zeroconfig" --help | grep -o 'nats://[0-9.]*:[0-9]*' | head -n 1)
    default_host=${default_bus#nats://}
    default_host=${default_host%:*}
    [[ $command == *" -a $default_host -p ${default_bus##*:} "* ]] ||
      fail "the drop-in's bus is not the default $default_bus: $command"
    # The same command with the state directory and the port of this test.
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$work/state"
    read -r -a server <<<"${command//%S/$work/state}"
    "${server[@]}" -p "$port" >"$work/nats.log" 2>&1 &
    server_pid=$!
    trap 'kill "$server_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
      grep -q 'Server is ready' "$work/nats.log" && break
      kill -0 "$server_pid" 2>/dev/null || fail "the drop-in's server did not start: $(cat "$work/nats.log")"
      sleep 0.1
    done
    "$prefix/bin/zeroconfig-service" --bus "nats://127.0.0.1:$port" --registry >"$work/service.log" 2>&1 &
    service_pid=$!
    trap 'kill "$service_pid" "$server_pid" 2>/dev/null || true' EXIT
    # The line the service logs once it serves announcements, its subject as
    # the protocol's C header spells it.
    announce_subject=$(sed -n 's/^#define ZC_ANNOUNCE_SUBJECT "\(.*\)"$/\1/p' "$source_dir/src/protocol/BusSubjects.h")
    [[ -n $announce_subject ]] || fail "src/protocol/BusSubjects.h names no ZC_ANNOUNCE_SUBJECT"
    for _ in $(seq 100); do
      grep -qF "serving $announce_subject" "$work/service.log" && break
      kill -0 "$service_pid" 2>/dev/null || break
      sleep 0.2
    done
    grep -qF "serving $announce_subject" "$work/service.log" ||
      fail "the service does not serve its registry on the drop-in's server: $(cat "$work/service.log" "$work/nats.log")"
    [[ -d $work/state/nats-server/jetstream ]] || fail "JetStream stores nothing under the state directory"
    ;;
  *) fail "unknown check $check" ;;
esac
