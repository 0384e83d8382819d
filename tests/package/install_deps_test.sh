#!/usr/bin/env bash
# scripts/install-deps.sh as root and as a user, with or without sudo, on
# stand-ins of id, dpkg-query (every package missing, or the packages a
# status file lists), apt-get (which records its arguments), sudo and su:
# the command a user is shown works as printed and runs apt-get exactly as
# the root path does, each group installs its own packages and not
# another's, and what is installed, or provided by what is, is not
# installed again.
#
#   install_deps_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2

fail() {
  echo "install_deps_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/bin-sudo"
# The system's tools the script and the printed command use, and no other:
# in particular no sudo.
for tool in bash sh env grep sed cat; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
# The installed packages as the script asks for them (status, name, what it
# provides), from DPKG_STATUS; none without it.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
[ -n "$DPKG_STATUS" ] || exit 1
cat "$DPKG_STATUS"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
echo "Setting up fake-package (1.0) ..."
STUB
# su -c COMMAND runs COMMAND with root's shell; sudo runs its arguments.
cat >"$work/bin/su" <<'STUB'
#!/bin/sh
[ "$1" = -c ] || exit 64
FAKE_UID=0 exec sh -c "$2"
STUB
cat >"$work/bin-sudo/sudo" <<'STUB'
#!/bin/sh
FAKE_UID=0 exec "$@"
STUB
chmod +x "$work"/bin/* "$work"/bin-sudo/*

options=(--demo --test --bench)
# Runs the script with `path` as PATH and the user id `uid`; its apt-get
# calls go to `log`. Leaves the script's stderr in $work/stderr.
run_script() {
  local path=$1 uid=$2 log=$3
  env -i PATH="$path" FAKE_UID="$uid" APT_LOG="$log" DPKG_STATUS="${dpkg_status:-}" \
    bash "$source_dir/scripts/install-deps.sh" "${options[@]}" 2>"$work/stderr"
}

run_script "$work/bin" 0 "$work/root.log" >"$work/root.out" ||
  fail "the root path failed: $(cat "$work/stderr")"
grep -q -- '--no-install-recommends' "$work/root.log" ||
  fail "the root path installs recommended packages: $(cat "$work/root.log")"
grep -q 'set up fake-package' "$work/root.out" || fail "the root path shows no progress"

for way in su sudo; do
  path=$work/bin
  [[ $way == sudo ]] && path=$work/bin-sudo:$work/bin
  if run_script "$path" 1000 "$work/$way.unused.log" >/dev/null; then
    fail "$way: a user's run succeeded without installing"
  fi
  [[ ! -e $work/$way.unused.log ]] || fail "$way: a user's run called apt-get"
  line=$(grep '^  ' "$work/stderr" | sed 's/^  //') || fail "$way: no command printed: $(cat "$work/stderr")"
  [[ $line == "$way "* ]] || fail "expected a command through $way: $line"
  # The command as printed, as the user would paste it.
  env -i PATH="$path" FAKE_UID=1000 APT_LOG="$work/$way.log" sh -c "$line" >/dev/null ||
    fail "$way: the printed command failed: $line"
  cmp -s "$work/root.log" "$work/$way.log" ||
    fail "$way: the printed command runs apt-get otherwise than the root path:
$(cat "$work/$way.log")
as root:
$(cat "$work/root.log")"
done

# Each group alone: what it installs besides the build's packages, and what
# it leaves out ("-" before a name). The demo takes its bus, no test package.
groups=(
  ":libnats-dev -nats-server -libgtest-dev"
  "--demo:libnats-dev nats-server -libgtest-dev -libbenchmark-dev -clang -mono-runtime -etcd-server"
  "--test:nats-server libgtest-dev mono-runtime nodejs npm ca-certificates man-db -etcd-server -debootstrap"
  "--bench:etcd-server etcd-client -libgtest-dev -nats-server"
  "--regions:nats-server vde2 nftables iproute2 -libgtest-dev -etcd-server"
  "--ci:debootstrap -libgtest-dev -nats-server"
)
for group in "${groups[@]}"; do
  option=${group%%:*}
  options=()
  [[ -n $option ]] && options=("$option")
  rm -f "$work/group.log"
  run_script "$work/bin" 0 "$work/group.log" >/dev/null ||
    fail "${option:-no option}: failed: $(cat "$work/stderr")"
  installed=" $(grep '^apt-get install' "$work/group.log") "
  for expectation in ${group#*:}; do
    if [[ $expectation == -* ]]; then
      [[ $installed != *" ${expectation#-} "* ]] ||
        fail "${option:-no option} installs ${expectation#-}: $installed"
    else
      [[ $installed == *" $expectation "* ]] || fail "${option:-no option} lacks $expectation: $installed"
    fi
  done
done
# A nodejs that bundles npm provides it; a package removed but for its
# configuration ("rc") is missing.
dpkg_status=$work/status
cat >"$dpkg_status" <<'STATUS'
ii |nodejs, nodejs-doc, npm
ii |libnats-dev, 
rc |man-db, 
ii |gdb, libgtest-dev (= 1.12.1-0.2)
STATUS
options=(--test)
rm -f "$work/installed.log"
run_script "$work/bin" 0 "$work/installed.log" >/dev/null ||
  fail "with installed packages: failed: $(cat "$work/stderr")"
installed=" $(grep '^apt-get install' "$work/installed.log") "
for package in nodejs npm libnats-dev libgtest-dev; do
  [[ $installed != *" $package "* ]] || fail "installs $package, which is there: $installed"
done
[[ $installed == *" man-db "* ]] || fail "leaves out man-db, which is removed: $installed"

echo "root path and printed commands run: $(tail -n 1 "$work/root.log")"
