#!/usr/bin/env bash
# The Debian package named by QUORVIX_DEB (`./dev test` builds it with
# `./dev package` and runs this test with it; skipped without one): unpacked
# with dpkg -x, it holds the installed tree and its binary runs; its control
# data names it and declares its one run-time dependency, the C library.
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
# The self-contained binary needs the C library only (dpkg-shlibdeps derives it).
depends="$(dpkg-deb -f "$deb" Depends)"
[[ "$depends" =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] || fail "Depends is more than libc6: $depends"
# The same binary as the tarball's, when there is one beside the package.
tarball="${QUORVIX_TARBALL:-}"
if [[ -n "$tarball" ]]; then
  tar -C "$scratch" -xzf "$tarball" --wildcards '*/bin/quorvix'
  cmp -s "$scratch"/quorvix-*-linux-x86_64/bin/quorvix "$scratch/root/usr/bin/quorvix" ||
    fail "the package's binary is not the tarball's"
fi

# Debian's policy: the licence as the machine-readable copyright file, the
# changelog beside it, its first entry the package's version.
doc="$scratch/root/usr/share/doc/quorvix"
version="$(dpkg-deb -f "$deb" Version)"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -qx 'License: Apache-2.0' "$doc/copyright" || fail "copyright names no Apache-2.0 licence"
[[ ! -e "$doc/LICENSE" ]] || fail "LICENSE left beside the copyright file"
[[ "$(zcat "$doc/changelog.gz" | head -n 1)" == "quorvix ($version) "* ]] ||
  fail "changelog.gz does not begin with version $version: $(zcat "$doc/changelog.gz" | head -n 1)"
[[ "$("$scratch/root/usr/bin/quorvix" --version)" == "quorvix version $version" ]] || fail "--version is not $version"

# Lintian, as Debian's archive would run it: no error (warnings are reported).
if ! command -v lintian > /dev/null; then
  fail "lintian is not installed (./dev installs it)"
fi
report="$(lintian --allow-root --fail-on none --tag-display-limit 0 "$deb" 2>&1)" || fail "lintian did not run: $report"
[[ -z "$report" ]] || printf 'lintian:\n%s\n' "$report" >&2
if grep -q '^E: ' <<< "$report"; then
  fail "lintian reports errors"
fi
echo "package ok: $(basename "$deb")"
