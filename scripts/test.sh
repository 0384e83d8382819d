#!/usr/bin/env bash
# Builds the project and runs the whole test suite: scripts/test.sh [PRESET]
# (release by default; debug, asan and tsan work the same way).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

scripts/install-deps.sh --test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
