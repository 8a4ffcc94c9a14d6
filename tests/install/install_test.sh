#!/usr/bin/env bash
# `cmake --install` of a build tree into a scratch prefix: the binary, the
# manual page, the three shells' completion files where those shells look, the licence,
# and completion working through the installed bash file.
#   install_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check_tree.sh"
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/log" || { cat "$scratch/log" >&2; fail "install"; }
check_tree "$scratch/prefix" site-functions
check_bash_completion "$scratch/prefix"
cmp -s "$(dirname "${BASH_SOURCE[0]}")/../../LICENSE" "$scratch/prefix/share/doc/quorvix/LICENSE" ||
  fail "LICENSE not installed as share/doc/quorvix/LICENSE"

# Nothing else is installed: no build tool, no test, no library.
extra="$(cd "$scratch/prefix" && find . -type f | sort | grep -v -x -e ./bin/quorvix -e ./share/man/man1/quorvix.1.gz \
  -e ./share/bash-completion/completions/quorvix -e ./share/zsh/site-functions/_quorvix \
  -e ./share/fish/vendor_completions.d/quorvix.fish -e ./share/doc/quorvix/LICENSE || true)"
[[ -z "$extra" ]] || fail "unexpected files installed: $extra"
echo "install tree ok"
