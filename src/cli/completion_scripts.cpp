/*
 * Builds the completion script of each shell from a template with @KEY@ marks. The four public
 * functions fill in the program's name in plain form, as a quoted word and as part of a function
 * name, along with the request name to call. The scripts follow one plan: collect the words up to
 * the cursor, run the program with them, take the directive off the last line, then offer the
 * candidates or leave room for file names. A change to the reply format has to be made in all four
 * templates.
 */
#include <string>
#include <string_view>

#include "cli/completion.h"

namespace cli {
namespace {

// Replaces every @KEY@ of a template.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  size_t pos = 0;
  while (pos < tmpl.size()) {
    size_t at = tmpl.find('@', pos);
    if (at == std::string_view::npos) break;
    bool replaced = false;
    for (const auto& [key, value] : values) {
      // The closing "@" is checked too, so PROG does not match inside "@PROGQ@", whatever the
      // order of the keys. It is looked at only after the key has matched, which keeps the second
      // substr within the template.
      if (tmpl.substr(at + 1, key.size()) == key && tmpl.substr(at + 1 + key.size(), 1) == "@") {
        out.append(tmpl.substr(pos, at - pos));
        out += value;
        // The 2 counts both "@" signs. Scanning goes on after the mark, so an "@" inside an
        // inserted value is left alone.
        pos = at + key.size() + 2;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // An "@" that opens no key is shell syntax, such as "${line[@]}" or "@words"; it is copied
      // and the search resumes right after it.
      out.append(tmpl.substr(pos, at + 1 - pos));
      pos = at + 1;
    }
  }
  out.append(tmpl.substr(pos));
  return out;
}

// A name usable inside a shell function name.
std::string identifier(std::string_view program) {
  std::string out;
  for (char c : program) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // Replaced byte by byte: "my-app" becomes "my_app". A leading digit does no harm, as the
    // templates put an underscore before the name.
    out += ok ? c : '_';
  }
  return out;
}

// The program name as one shell word: POSIX single quotes (fish reads them too
// once a backslash escapes embedded quotes, handled by `fishQuote`).
std::string shellQuote(std::string_view text) {
  // Nothing can be escaped inside POSIX single quotes, so an embedded quote closes the text, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Inside single quotes fish reads a backslash before a quote or another backslash as an escape, so
// both are escaped: it's becomes 'it\'s'.
std::string fishQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// PowerShell reads a doubled quote inside single quotes as one: it's becomes 'it''s'.
std::string powerShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  return out + "'";
}

// The choice about descriptions is fixed in the script through the name it calls; the program
// reads it back from that name.
std::string requestName(bool descriptions) {
  return std::string(descriptions ? kCompleteRequestName : kCompleteRequestNoDescName);
}

// For "app --out=fi" bash supplies "--out", "=" and "fi". The loop glues them to `full`
// "--out=fi", with `cur` "fi" and `keep` "--out=". A file name comes back as "--out=file", and
// `keep` is cut off again because bash replaces only "fi". Names that do not start with `keep` are
// dropped. Descriptions are added only for several matches, since a single one goes into the
// command line as it is.
constexpr std::string_view kBash =
    R"SCRIPT(# bash completion for @PROG@                                 -*- shell-script -*-
#
# Load it with:  source <(@PROG@ completion bash)
#
# The candidates come from the program: "@PROG@ @REQ@ WORDS... CURRENT" prints one
# candidate a line ("name" or "name<TAB>description") and then ":" and a number
# whose bits mean 1 error, 2 no space after the word, 4 no file names.

__@FN@_complete() {
    local cword=$COMP_CWORD i word glue=0
    local -a line=()
    # Bash splits "--flag=value" at "="; give the program the word whole.
    for ((i = 1; i <= cword; i++)); do
        word=${COMP_WORDS[i]-}
        if ((${#line[@]} > 0)) && [[ $word == "=" ]]; then
            line[${#line[@]}-1]+="="
            glue=1
        elif ((glue)); then
            line[${#line[@]}-1]+="$word"
            glue=0
        else
            line+=("$word")
        fi
    done
    ((${#line[@]} > 0)) || line=("")

    local full=${line[${#line[@]}-1]}
    local cur=${COMP_WORDS[cword]-}
    # The part of the word that bash leaves in place: all of it when the
    # cursor stands right after "=".
    local keep=$full
    [[ $cur == "=" ]] || keep=${full%"$cur"}
    local -a before=("${line[@]:0:${#line[@]}-1}")

    local out
    out=$(@PROGQ@ @REQ@ "${before[@]}" "$full" 2>/dev/null) || return 0

    local directive=0 last=${out##*$'\n'}
    if [[ $last =~ ^:[0-9]+$ ]]; then
        directive=${last#:}
        out=${out%"$last"}
    fi
    ((directive & 1)) && return 0

    local -a cands=() descs=()
    local entry
    while IFS= read -r entry; do
        [[ -n $entry ]] || continue
        cands+=("${entry%%$'\t'*}")
        if [[ $entry == *$'\t'* ]]; then descs+=("${entry#*$'\t'}"); else descs+=(""); fi
    done <<<"$out"

    COMPREPLY=()
    if ((${#cands[@]} == 0)); then
        ((directive & 4)) && return 0
        # File names; for --flag=value only the value part.
        local value=$full prefix=""
        if [[ $full == -*=* ]]; then
            value=${full#*=}
            prefix=${full%"$value"}
        fi
        compopt -o filenames 2>/dev/null
        while IFS= read -r entry; do
            cands+=("$prefix$entry")
            descs+=("")
        done < <(compgen -f -- "$value")
    fi

    local n=${#cands[@]} c
    for ((i = 0; i < n; i++)); do
        c=${cands[i]}
        [[ $c == "$keep"* ]] || continue
        c=${c#"$keep"}
        # Descriptions only make sense in a list; a single match is inserted.
        if ((n > 1)) && [[ -n ${descs[i]} ]]; then
            c="$c  (${descs[i]})"
        fi
        COMPREPLY+=("$c")
    done
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    return 0
}

complete -F __@FN@_complete @PROGQ@
)SCRIPT";

// Word 1 is the program, so the earlier words start at 2. Colons in names are escaped because
// _describe splits name and description at the first bare colon. The test at the end serves both
// ways of loading: autoloaded from fpath, the file itself runs as the function and has to call the
// one it just defined; when sourced, it registers the function with compdef.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# Load it with:  source <(@PROG@ completion zsh)
#
# The candidates come from the program: "@PROG@ @REQ@ WORDS... CURRENT" prints one
# candidate a line ("name" or "name<TAB>description") and then ":" and a number
# whose bits mean 1 error, 2 no space after the word, 4 no file names.

_@FN@() {
  local -a before lines cands
  local out last entry name directive=0
  before=("${(@)words[2,CURRENT-1]}")
  out=$(@PROGQ@ @REQ@ "${before[@]}" "${words[CURRENT]}" 2>/dev/null) || return 1
  lines=("${(@f)out}")
  last=${lines[-1]}
  if [[ $last == :<-> ]]; then
    directive=${last#:}
    lines[-1]=()
  fi
  (( directive & 1 )) && return 1

  for entry in "${lines[@]}"; do
    [[ -n $entry ]] || continue
    name=${entry%%$'\t'*}
    name=${name//:/\\:}
    if [[ $entry == *$'\t'* ]]; then
      cands+=("$name:${entry#*$'\t'}")
    else
      cands+=("$name")
    fi
  done

  if (( ${#cands} )); then
    if (( directive & 2 )); then
      _describe -t completions 'completions' cands -S ''
    else
      _describe -t completions 'completions' cands
    fi
    return
  fi
  (( directive & 4 )) && return 1
  _files
}

if [[ "${funcstack[1]}" == "_@FN@" ]]; then
  _@FN@ "$@"
else
  compdef _@FN@ @PROGQ@
fi
)SCRIPT";

// Fish splits the output into lines and reads "name<TAB>description" itself, so candidates are
// printed unchanged. The "-f" turns off fish's own file names, so the function has to add them
// when the directive allows it. The bits are read by arithmetic: 4 gives 4 % 2 = 0, no error, and
// floor(4 / 4) % 2 = 1, no file names. Earlier completions for the program are erased first, so
// loading twice does not double them.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @PROG@
#
# Load it with:  @PROG@ completion fish | source
#
# The candidates come from the program: "@PROG@ @REQ@ WORDS... CURRENT" prints one
# candidate a line ("name" or "name<TAB>description") and then ":" and a number
# whose bits mean 1 error, 2 no space after the word, 4 no file names.

function __@FN@_complete
    set -l args (commandline -opc)
    set -e args[1]
    set -l current (commandline -ct)
    set -l out (@PROGQ@ @REQ@ $args "$current" 2>/dev/null)
    or return
    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "$directive % 2") -eq 1
        return
    end
    if test (count $out) -eq 0
        if test (math "floor($directive / 4) % 2") -eq 0
            __fish_complete_path "$current"
        end
        return
    end
    printf '%s\n' $out
end

complete -c @PROGQ@ -e
complete -c @PROGQ@ -f -a '(__@FN@_complete)'
)SCRIPT";

// In "app serve st" with the cursor at 12, "serve" ends at 9 and is kept, while "st" ends at 12
// and stops the loop, as it is passed separately. The "@( )" around results keeps them arrays, so
// that Count and [-1] also work on a single line. The name stands in for a missing description
// because CompletionResult takes no empty tooltip.
constexpr std::string_view kPowerShell = R"SCRIPT(# powershell completion for @PROG@
#
# Load it with:  @PROG@ completion powershell | Out-String | Invoke-Expression
#
# The candidates come from the program: "@PROG@ @REQ@ WORDS... CURRENT" prints one
# candidate a line ("name" or "name<TAB>description") and then ":" and a number
# whose bits mean 1 error, 2 no space after the word, 4 no file names.

Register-ArgumentCompleter -CommandName @PROGQ@ -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one under the cursor, as typed.
    $words = @()
    foreach ($element in ($CommandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        if ($WordToComplete -ne '' -and $element.Extent.EndOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    # Before 7.3, PowerShell drops empty arguments to programs.
    $current = $WordToComplete
    if ($current -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') { $current = '""' }

    $out = @(& @PROGQ@ '@REQ@' @words $current 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $out = @($out | Select-Object -SkipLast 1)
    }
    if ($directive -band 1) { return }

    $results = @(foreach ($line in $out) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $description = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $name }
        if ($name.StartsWith($WordToComplete)) {
            [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $description)
        }
    })
    if ($results.Count -eq 0 -and ($directive -band 4)) {
        # An empty answer keeps PowerShell from offering file names.
        return ''
    }
    $results
}
)SCRIPT";

}  // namespace

// The plain name appears only in the script's comments; wherever the script runs or registers the
// program it uses the quoted form.
std::string BashCompletionScript(std::string_view program, bool descriptions) {
  return fill(kBash, {{"PROG", std::string(program)},
                      {"PROGQ", shellQuote(program)},
                      {"FN", identifier(program)},
                      {"REQ", requestName(descriptions)}});
}

// Zsh needs the plain name as well: compinit reads it from the "#compdef" line at the top.
std::string ZshCompletionScript(std::string_view program, bool descriptions) {
  return fill(kZsh, {{"PROG", std::string(program)},
                     {"PROGQ", shellQuote(program)},
                     {"FN", identifier(program)},
                     {"REQ", requestName(descriptions)}});
}

// Uses fishQuote, since shellQuote would leave backslashes bare, and fish can read those as
// escapes.
std::string FishCompletionScript(std::string_view program, bool descriptions) {
  return fill(kFish, {{"PROG", std::string(program)},
                      {"PROGQ", fishQuote(program)},
                      {"FN", identifier(program)},
                      {"REQ", requestName(descriptions)}});
}

// The quoted name follows "&" in the script, because a quoted string alone is just a value to
// PowerShell.
std::string PowerShellCompletionScript(std::string_view program, bool descriptions) {
  return fill(kPowerShell, {{"PROG", std::string(program)},
                            {"PROGQ", powerShellQuote(program)},
                            {"FN", identifier(program)},
                            {"REQ", requestName(descriptions)}});
}

}  // namespace cli
