# Pristine Debian 12 roots for CI, sourced by .ci/pristine and .ci/packages:
# what debootstrap makes of bookworm (the required and important packages)
# and nothing else. The root is made once and kept as a tarball in the cache
# folder (ZEROCONFIG_CI_CACHE, /var/cache/zeroconfig-ci by default); each
# call of new_root unpacks a fresh copy of it into this run's folder, and the
# folder goes when the script ends, also when interrupted.
#
#   source .ci/root.sh
#   new_root NAME            # the fresh root at $work/NAME, named in $root
#   in_root ROOT COMMAND     # COMMAND as root's login there, from /src
#   in_root_offline ROOT COMMAND   # the same with no network but loopback

cache=${ZEROCONFIG_CI_CACHE:-/var/cache/zeroconfig-ci}
mirror=http://deb.debian.org/debian
tarball=$cache/bookworm.tar.gz

if [[ $(id -u) -ne 0 ]]; then
  echo "$(basename "$0"): debootstrap and chroot need root" >&2
  exit 1
fi
scripts/install-deps.sh --ci
mkdir -p "$cache"

# Makes the tarball when it is missing. debootstrap works in a folder of its
# own and the tarball takes its name only once complete, so an interrupted
# run leaves no half root behind to be taken for a pristine one; the lock
# keeps two runs from making it at once.
make_tarball() {
  local staging
  staging=$(mktemp -d "$cache/staging.XXXXXX")
  echo "root: debootstrap bookworm from $mirror into $staging"
  if ! debootstrap bookworm "$staging/root" "$mirror" >"$staging/debootstrap.log" 2>&1; then
    cat "$staging/debootstrap.log" >&2
    rm -rf "$staging"
    echo "root: debootstrap failed" >&2
    return 1
  fi
  tar -C "$staging/root" -czf "$staging/root.tar.gz" .
  mv "$staging/root.tar.gz" "$tarball"
  rm -rf "$staging"
}
(
  flock 9
  if [[ ! -s $tarball ]]; then make_tarball; fi
) 9>"$cache/lock"

work=$(mktemp -d "$cache/run.XXXXXX")
roots=()
mounts=()
cleanup() {
  local mount kept=""
  for mount in "${mounts[@]}"; do
    umount -R "$mount" 2>/dev/null || umount -R -l "$mount" 2>/dev/null || true
  done
  # Only once nothing of the host is mounted inside is a root removed.
  for root in "${roots[@]}"; do
    if grep -q " $root/" /proc/mounts; then kept=yes; fi
  done
  if [[ -z $kept ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

new_root() {
  root=$work/$1
  roots+=("$root")
  mkdir "$root"
  tar -C "$root" -xzf "$tarball"
  # The network as this machine meets it: its resolver, and the certificate
  # authorities it trusts besides Debian's (a proxy's that inspects TLS, say),
  # which ca-certificates takes in once a command installs it.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if [[ -d /usr/local/share/ca-certificates ]]; then
    mkdir -p "$root/usr/local/share"
    cp -r /usr/local/share/ca-certificates "$root/usr/local/share/"
  fi
  mkdir "$root/src"
  mount -t proc proc "$root/proc"
  mounts+=("$root/proc")
  local dir
  for dir in sys dev; do
    mount --rbind "/$dir" "$root/$dir"
    mount --make-rslave "$root/$dir"
    mounts+=("$root/$dir")
  done
}

# A login's environment, not CI's: the commands find what they need
# themselves.
in_root() {
  chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
    bash -c "cd /src && $2"
}

# In a network namespace of its own: loopback, up, and nothing else.
in_root_offline() {
  unshare --net bash -c "ip link set lo up && $(declare -f in_root) && in_root \"\$1\" \"\$2\"" \
    in_root_offline "$1" "$2"
}
