#!/usr/bin/env bash
# Installs the Debian packages this project needs, when any of them is
# missing:
#
#   scripts/install-deps.sh [--demo] [--test] [--bench] [--regions] [--ci]
#
# By default only what a build of the library and the tools needs; --demo
# adds the bus the demo runs (scripts/demo.sh asks for it), --test what the
# tests, benchmarks, fuzzers and soak runs need (scripts/test.sh, fuzz.sh and
# soak.sh ask for it), --bench what the benchmarks that compare with other
# systems need (asked for by those benchmarks' own targets, never by the
# tests), --regions what scripts/regions.sh needs to delay and cut the links
# between its network namespaces, --ci what CI needs to make a pristine
# Debian root (.ci/pristine). As root it runs apt-get itself; otherwise it
# prints the one command that does the same as root, through sudo or,
# without sudo, su, and fails.
set -euo pipefail

# A build of the library and the tools.
packages=(
  build-essential cmake ninja-build pkg-config
  libnats-dev libsimdjson-dev libcli11-dev libssl-dev
  prometheus-cpp-dev
)

# The demo: a bus.
demo_packages=(
  nats-server
)

# The tests, benchmarks, fuzzers and soak runs. The build installs the
# service API test's npm packages from the npm registry, over TLS.
test_packages=(
  nats-server
  libgtest-dev libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev
  clang libclang-rt-14-dev
  mono-mcs mono-runtime
  openssl
  python3-prometheus-client python3-pytest
  python3-pip python3-setuptools python3-wheel
  nodejs npm ca-certificates
  man-db
)

# The benchmarks that compare with etcd.
bench_packages=(
  etcd-server etcd-client
)

# Three regions in network namespaces (scripts/regions.sh): a switch and a
# delaying filter for each link between them, a firewall that cuts one, and
# the ip command that makes the namespaces.
regions_packages=(
  nats-server
  vde2 nftables iproute2
)

# CI's run of the two commands in a pristine Debian root.
ci_packages=(
  debootstrap
)

for option in "$@"; do
  case $option in
    --demo) packages+=("${demo_packages[@]}") ;;
    --test) packages+=("${test_packages[@]}") ;;
    --bench) packages+=("${bench_packages[@]}") ;;
    --regions) packages+=("${regions_packages[@]}") ;;
    --ci) packages+=("${ci_packages[@]}") ;;
    *)
      echo "usage: scripts/install-deps.sh [--demo] [--test] [--bench] [--regions] [--ci]" >&2
      exit 2
      ;;
  esac
done

# The names installed packages answer to: their own and those they provide,
# so that a package met by another (npm by a nodejs that bundles it) is not
# installed over it. Each name stands between spaces, a line per package.
installed=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}, ${Provides}\n' 2>/dev/null |
  sed -n 's/^ii *|\(.*\)/ \1 /p' | sed 's/ *([^)]*)//g; s/,/ /g' || true)
missing=()
for package in "${packages[@]}"; do
  if [[ $installed != *" $package "* && " ${missing[*]} " != *" $package "* ]]; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: the packages are installed"
  exit 0
fi

# The one set of apt-get's options, as root and in the printed command.
install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -ne 0 ]]; then
  command="apt-get update && ${install[*]}"
  echo "install-deps: missing packages: ${missing[*]}. Run as root:" >&2
  if command -v sudo >/dev/null; then
    echo "  sudo sh -c '$command'" >&2
  else
    echo "  su -c '$command'" >&2
  fi
  exit 1
fi
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: apt-get update"
apt-get update >/dev/null
# One line per package set up, so that a long install shows its progress.
"${install[@]}" | sed -u -n 's/^Setting up \([^ ]*\) .*/install-deps:   set up \1/p'
