# Throw-away Debian roots, shared by .ci/fresh-check and the tarball's check
# (linux_roots_test.sh). A root is bootstrapped once per release into a tar
# (minbase, git and ca-certificates, nothing else); each use unpacks a new copy.

# debian_root_tar SUITE TAR [MIRROR]: makes TAR unless it exists.
debian_root_tar() {
  local suite="$1" tar="$2" mirror="${3:-${FRESH_CHECK_MIRROR:-http://deb.debian.org/debian}}"
  [[ -f "$tar" ]] && return 0
  local dir="$tar.d" log="$tar.log"
  echo "debian-root: bootstrapping Debian $suite (minbase, git, ca-certificates)" >&2
  mkdir -p "$(dirname "$tar")"
  rm -rf "$dir"
  if ! debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$dir" "$mirror" > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -rf "$dir"
    return 1
  fi
  tar -C "$dir" -cf "$tar.part" .
  mv "$tar.part" "$tar"
  rm -rf "$dir" "$log"
}

# debian_root_unpack TAR DIR: a fresh copy of the root in DIR.
debian_root_unpack() {
  rm -rf "$2"
  mkdir -p "$2"
  tar -C "$2" -xf "$1"
}

# debian_root_run DIR COMMAND...: COMMAND in the root, with a clean environment,
# /proc and /dev mounted in a mount namespace of its own (gone when it ends);
# the network is the host's. Extra variables: ENV=VALUE words before COMMAND
# through `env`, as in debian_root_run DIR env SSL_CERT_FILE=/ca.pem quorvix push.
debian_root_run() {
  local dir="$1"
  shift
  unshare --mount --propagation private /bin/sh -c '
    mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" &&
      exec chroot "$0" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb "$@"' "$dir" "$@"
}
