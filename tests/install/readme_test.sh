#!/usr/bin/env bash
# The README's install-from-source commands, as written, on a fresh clone of the
# committed tree: the first fenced block under "### From source", each line run in
# the clone, with `sudo` dropped and `cmake --install` sent to a scratch prefix
# (the README names --prefix as the way to another place). The installed tree
# must then be whole. `./dev test` runs it after the release build (it builds
# the clone's own release tree); skipped without QUORVIX_README_CHECK=1.
#   readme_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check_tree.sh"
src="$1"
if [[ "${QUORVIX_README_CHECK:-}" != 1 ]]; then
  echo "README install check not asked for (QUORVIX_README_CHECK=1); ./dev test runs it" >&2
  exit 77
fi
git -C "$src" rev-parse --verify -q HEAD > /dev/null || { echo "no commit to clone in $src" >&2; exit 77; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

commands="$(awk '
  /^### From source$/ { section = 1; next }
  section && /^```/ { if (inside) exit; inside = 1; next }
  section && inside { print }
' "$src/README.md")"
[[ -n "$commands" ]] || fail "README.md has no fenced block under ### From source"
grep -q 'cmake --install' <<< "$commands" || fail "the README's install steps do not install: $commands"

git clone -q --no-local "$src" "$scratch/clone"
# The libraries the release build makes from Debian's sources, as this tree built
# them (a cache, rebuilt when stale: cmake/deps.sh), so that the clone does not
# build them a second time.
if [[ -d "$src/build/linux-deps/prefix" ]]; then
  mkdir -p "$scratch/clone/build/linux-deps"
  cp -R "$src/build/linux-deps/prefix" "$scratch/clone/build/linux-deps/"
fi
prefix="$scratch/prefix"
while IFS= read -r line; do
  [[ -z "${line// /}" ]] && continue
  run="${line#sudo }"
  [[ "$run" == *"cmake --install"* ]] && run="${run%%#*} --prefix \"$prefix\""
  echo "readme: $run" >&2
  (cd "$scratch/clone" && bash -euo pipefail -c "$run") > "$scratch/out" 2> "$scratch/err" ||
    { cat "$scratch/err" >&2; fail "README step failed: $line"; }
  if [[ "$run" == *"--version"* ]]; then
    grep -qE '^quorvix version [0-9]+\.[0-9]+\.[0-9]+$' "$scratch/out" || fail "the version step printed: $(cat "$scratch/out")"
  fi
done <<< "$commands"

check_tree "$prefix" site-functions
cmp -s "$src/LICENSE" "$prefix/share/doc/quorvix/LICENSE" || fail "LICENSE not installed"
echo "README install steps ok: $(printf '%s; ' "$commands")"
