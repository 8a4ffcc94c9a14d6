#pragma once

// Shell completion: the "completion" command with one script per shell, and
// the hidden request command that the scripts call back.
//
// Protocol: "PROG __complete WORDS... CURRENT" prints one candidate a line
// ("name" or "name<TAB>description"; "__completeNoDesc" leaves descriptions
// out), then ":" and a directive, a sum of the Directive bits.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace cli {

inline constexpr std::string_view kCompleteRequestName = "__complete";
inline constexpr std::string_view kCompleteRequestNoDescName = "__completeNoDesc";

enum Directive : int {
  kDirectiveDefault = 0,     // no candidates means: complete file names
  kDirectiveError = 1,       // nothing to offer; the words could not be read
  kDirectiveNoSpace = 2,     // no space after the completed word
  kDirectiveNoFileComp = 4,  // never fall back to file names
};

struct Completions {
  std::vector<std::pair<std::string, std::string>> candidates;  // name, description
  int directive = kDirectiveDefault;
};

// Candidates for the last of `words`, the word under the cursor, after the
// words before it (without the program name).
Completions Complete(Command& root, const std::vector<std::string>& words);

// Adds "completion" with bash, zsh, fish and powershell to a root that has
// sub-commands, unless a command of that name exists.
void InitDefaultCompletionCommand(Command& root);
// Adds the hidden request command when the first argument names it, so that
// it never shows or interferes otherwise.
void InitCompleteRequestCommand(Command& root, const std::vector<std::string>& args);

std::string BashCompletionScript(std::string_view program, bool descriptions);
std::string ZshCompletionScript(std::string_view program, bool descriptions);
std::string FishCompletionScript(std::string_view program, bool descriptions);
std::string PowerShellCompletionScript(std::string_view program, bool descriptions);

}  // namespace cli
