#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what an operator reads
# and runs the service with:
#   operator_files_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR man
#     the manual pages render without a warning and document the options
#     (for watch, its events and exit status too); the example nodes file is
#     installed where docs/operations.md says
#   operator_files_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR unit
#     the systemd unit passes systemd-analyze verify (its ExecStart and its
#     man: documentation reachable) and keeps its exposure at 2.0 or below
#     (systemd-analyze security); skipped (77) where systemd-analyze is missing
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
      for heading in NAME SYNOPSIS DESCRIPTION OPTIONS; do
        grep -q "^$heading" <<<"$text" || fail "$page(1) has no $heading: $text"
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
      lost-sync 'Exit status: 0 after SIGINT or SIGTERM, 1 no bus or no service'; do
      grep -q -- "$word" <<<"$watch" || fail "zeroconfig(1) says nothing of $word for watch: $watch"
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
    ;;
  *) fail "unknown check $check" ;;
esac
