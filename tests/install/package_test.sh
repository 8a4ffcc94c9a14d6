#!/usr/bin/env bash
# The Debian package named by QUORVIX_DEB (`./dev test` builds it with
# `./dev package` and runs this test with it; skipped without one): unpacked
# with dpkg -x, it holds the installed tree and its binary runs; its control
# data names it and declares its run-time dependencies.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check_tree.sh"
deb="${QUORVIX_DEB:-}"
if [[ -z "$deb" ]]; then
  echo "no package given (QUORVIX_DEB); ./dev test builds one and runs this test" >&2
  exit 77
fi
[[ -f "$deb" ]] || fail "no package at $deb"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

dpkg -x "$deb" "$scratch/root"
# Debian's zsh looks for packaged completions in vendor-completions.
check_tree "$scratch/root/usr" vendor-completions
check_bash_completion "$scratch/root/usr"
[[ ! -e "$scratch/root/usr/share/zsh/site-functions" ]] || fail "zsh site-functions left in the package"

[[ "$(dpkg-deb -f "$deb" Package)" == quorvix ]] || fail "package name"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in zlib1g libdeflate0 libcurl libyaml-cpp libuuid1 libc6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
# Objects are read by our own code: no Git library is needed.
[[ "$depends" != *libgit2* ]] || fail "Depends names libgit2: $depends"
echo "package ok: $(basename "$deb")"
