#!/usr/bin/env bash
# Installs the Debian packages this project needs, when any of them is
# missing: scripts/install-deps.sh [--test]. By default only what a build of
# the library and the tools needs; --test adds what the tests, benchmarks,
# fuzzers and the demo need (scripts/test.sh and scripts/fuzz.sh ask for
# it). As root it runs apt-get itself; otherwise it prints the one command to
# run and fails.
set -euo pipefail

# A build of the library and the tools.
packages=(
  build-essential cmake ninja-build pkg-config
  libnats-dev libsimdjson-dev libcli11-dev libssl-dev
)

# The tests, benchmarks, fuzzers and demo besides.
test_packages=(
  nats-server
  libgtest-dev libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev
  clang libclang-rt-14-dev
  mono-mcs mono-runtime
  openssl
)

case ${1:-} in
  "") ;;
  --test) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [--test]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
