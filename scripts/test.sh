#!/usr/bin/env bash
# Builds the project and runs the whole test suite: scripts/test.sh [PRESET]
# (release by default; debug, asan and tsan work the same way). It says what
# it is doing at each step: the packages, the configuration, the build's
# progress, then the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
build_dir=build/$preset

echo "test: packages (scripts/install-deps.sh --test)"
scripts/install-deps.sh --test
echo "test: configuring the $preset preset in $build_dir"
mkdir -p "$build_dir"
if ! cmake --preset "$preset" >"$build_dir/configure.log" 2>&1; then
  cat "$build_dir/configure.log" >&2
  echo "test: the configuration failed" >&2
  exit 1
fi
echo "test: building"
cmake --build --preset "$preset"
echo "test: running the suite"
ctest --preset "$preset" -j "$(nproc)"
