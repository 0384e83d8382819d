#!/usr/bin/env bash
# Installs the build into a fresh prefix (and the Python package, with pip
# from a copy of the source tree and no index), then builds and runs the C++
# (with pkg-config and with CMake), C, C# and Python examples of the README
# and the docs/ pages with exactly their lines, in the environment their
# lines for another prefix set up. Each fenced block that follows a line
# "<!-- installed-example: NAME -->" in one of those pages is the file NAME.
# Runs under zeroconfig_bus_harness, whose peer
# answers orva,Kelvo with one local node at 10.0.0.1:104; where no bus
# listens (ZEROCONFIG_TEST_NO_BUS) and on its bus that refuses the
# examples' inbox (ZEROCONFIG_TEST_REFUSING_BUS) each example must say so on
# stderr, print no node and exit non-zero.
#
#   readme_examples_test.sh CMAKE BUILD_DIR SOURCE_DIR WORK_DIR [--dotnet]
set -euo pipefail
cmake=$1 build_dir=$2 source_dir=$3 work=$4 dotnet=${5:-}

fail() {
  echo "readme_examples_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/examples"
"$cmake" --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" ||
  fail "the install failed: $(cat "$work/install.log")"
bash "$source_dir/tests/support/extract_examples.sh" installed-example "$work/examples" \
  "$source_dir/README.md" "$source_dir"/docs/*.md || fail "the examples could not be read"

cd "$work/examples"
examples=(environment.sh main.cpp build-cxx.sh CMakeLists.txt build-cmake.sh main.c build-c.sh
  query.py run-py.sh)
if [[ $dotnet == --dotnet ]]; then examples+=(Program.cs build-cs.sh); fi
for file in "${examples[@]}"; do
  [[ -s $file ]] || fail "neither the README nor docs/ holds the example $file"
done

export PREFIX=$work/prefix
# The prefix's lines reach the tools and their manual pages as well.
# shellcheck disable=SC2016
reached=$(bash -c 'source ./environment.sh && command -v zeroconfig && man -w zeroconfig-service')
[[ $reached == "$PREFIX/bin/zeroconfig"$'\n'"$PREFIX/share/man/man1/zeroconfig-service.1" ]] ||
  fail "the environment's lines do not reach the installed tools and pages: $reached"

# Runs the lines in `script` in the environment of its lines for
# another prefix, after `setup`; expects the node of the harness's answer.
run_example() {
  local script=$1 setup=${2:-true} output
  output=$(bash -euo pipefail -c "source ./environment.sh && $setup && source ./$script" 2>&1) ||
    fail "$script failed: $output"
  grep -q -- ' 10.0.0.1:104$' <<<"$output" || fail "$script found no node: $output"
  echo "$script: $output"
}
run_example build-cxx.sh
run_example build-cmake.sh
run_example build-c.sh
# Debian's python3, with Debian's pip, setuptools and wheel.
cp -r "$source_dir/bindings/python" "$work/python-source"
/usr/bin/python3 -m pip install --no-build-isolation --no-index --target "$work/python" \
  "$work/python-source" >"$work/pip.log" 2>&1 || fail "pip did not install the package: $(cat "$work/pip.log")"
export PYTHONPATH=$work/python PYTHONDONTWRITEBYTECODE=1
run_example run-py.sh
if [[ $dotnet == --dotnet ]]; then
  # Mono finds the library through the assembly's map, with no loader path.
  run_example build-cs.sh "unset LD_LIBRARY_PATH"
fi

# Runs `program`, built by the examples above, on the bus at `url`; expects
# a failure whose stderr holds `said` and an empty stdout.
run_unanswered() {
  local program=$1 url=$2 said=$3 out
  if out=$(ORVA_BUS_URL=$url bash -c "source ./environment.sh && $program" 2>"$work/err"); then
    fail "$program exited 0 on $url: $out"
  fi
  [[ -z $out ]] || fail "$program printed on $url: $out"
  grep -q -- "$said" "$work/err" || fail "$program on $url said: $(cat "$work/err")"
}
no_bus=$ZEROCONFIG_TEST_NO_BUS refusing=$ZEROCONFIG_TEST_REFUSING_BUS
# The start of the inboxes, as the protocol's C header spells it.
inbox_start=$(sed -n 's/^#define ZC_INBOX_START "\(.*\)"$/\1/p' "$source_dir/src/protocol/BusSubjects.h")
[[ -n $inbox_start ]] || fail "src/protocol/BusSubjects.h names no ZC_INBOX_START"
run_unanswered ./query "$no_bus" 'no answer: QueryOutcome 1'
run_unanswered ./query "$refusing" "no answer: QueryOutcome 6 subscription to \"$inbox_start"
run_unanswered ./query_c "$no_bus" 'no bus could be reached'
run_unanswered ./query_c "$refusing" "the bus refused the subscription to \"$inbox_start"
run_unanswered "python3 query.py" "$no_bus" 'no answer: NoBus: no bus could be reached'
run_unanswered "python3 query.py" "$refusing" 'no answer: NotPermitted: the bus refused the subscription'
if [[ $dotnet == --dotnet ]]; then
  run_unanswered "mono Program.exe" "$no_bus" 'no answer: NoBus'
  run_unanswered "mono Program.exe" "$refusing" 'no answer: NotPermitted'
fi
