# Checks of an installed tree, shared by the install and package tests.
# check_tree ROOT ZSH_DIR: ROOT is where the files are (the prefix, or the
# unpacked package's /usr); ZSH_DIR names the zsh directory under share/zsh.

fail() { echo "FAIL: $*" >&2; exit 1; }

check_tree() {
  local root="$1" zsh_dir="$2" bin="$1/bin/quorvix"
  [[ -x "$bin" ]] || fail "no executable $bin"
  local f
  for f in share/man/man1/quorvix.1.gz share/bash-completion/completions/quorvix \
           "share/zsh/$zsh_dir/_quorvix" share/fish/vendor_completions.d/quorvix.fish; do
    [[ -s "$root/$f" ]] || fail "missing or empty: $f"
  done

  local version
  version="$("$bin" --version)" || fail "--version failed"
  [[ "$version" =~ ^quorvix\ version\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"

  # The completion files are what the installed binary prints for each shell.
  cmp -s <("$bin" completion bash) "$root/share/bash-completion/completions/quorvix" || fail "bash file differs"
  cmp -s <("$bin" completion zsh) "$root/share/zsh/$zsh_dir/_quorvix" || fail "zsh file differs"
  cmp -s <("$bin" completion fish) "$root/share/fish/vendor_completions.d/quorvix.fish" || fail "fish file differs"

  # The manual page: valid roff without warnings, with every command and flag of the tree.
  local page
  page="$(zcat "$root/share/man/man1/quorvix.1.gz")" || fail "man page not gzip"
  [[ "$page" == .TH\ \"QUORVIX\"\ \"1\"* ]] || fail "man page header: ${page%%$'\n'*}"
  if command -v groff > /dev/null; then
    local warnings
    warnings="$(printf '%s\n' "$page" | groff -man -Tutf8 -ww -z 2>&1)"
    [[ -z "$warnings" ]] || fail "groff warnings: $warnings"
  fi
  local want
  for want in '.SH SYNOPSIS' '.SH COMMANDS' '.SH OPTIONS' '.SH CONFIGURATION' '.SH EXIT STATUS' '.SH EXAMPLES' \
              '\fBquorvix scan\fR [path] [flags]' '\fBquorvix push\fR [flags]' '.SS "quorvix status"' \
              '\fB\-f\fR, \fB\-\-force\fR' '\fB\-\-config\fR \fIstring\fR' 'QUORVIX_AUTH_TOKEN' \
              "$("$bin" push --help | head -n 1 | sed 's/-/\\-/g')"; do
    [[ "$page" == *"$want"* ]] || fail "man page lacks: $want"
  done
}

# Completion through the installed bash file in a real bash: the candidates for
# the words of COMP_LINE, one a line. PATH holds only the installed binary's directory and the system's.
complete_in_bash() {
  local root="$1" line="$2"
  env -i HOME="$HOME" PATH="$root/bin:/usr/bin:/bin" bash --norc --noprofile -c '
    source "$1"
    read -r -a COMP_WORDS <<< "$2"
    [[ "$2" == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$2"; COMP_POINT=${#COMP_LINE}
    fn="$(complete -p quorvix | sed -E "s/.*-F ([^ ]+).*/\1/")"
    "$fn" quorvix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$root/share/bash-completion/completions/quorvix" "$line"
}

check_bash_completion() {
  local root="$1" got
  got="$(complete_in_bash "$root" "quorvix s")"
  [[ "$(printf '%s\n' "$got" | sed 's/ .*//' | sort | tr '\n' ' ')" == "scan status " ]] ||
    fail "bash completion of 'quorvix s': $got"
  got="$(complete_in_bash "$root" "quorvix push --f")"
  [[ "$got" == --force* ]] || fail "bash completion of 'quorvix push --f': $got"
  got="$(complete_in_bash "$root" "quorvix completion ")"
  [[ "$(printf '%s\n' "$got" | sed 's/ .*//' | sort | tr '\n' ' ')" == "bash fish powershell zsh " ]] ||
    fail "bash completion of 'quorvix completion ': $got"
}
