/*
 * Works out completion candidates for a partly typed command line and gives a root command the two
 * commands that use them. "completion" prints a script for a shell; that script runs the program
 * again under the hidden request name with the words typed so far. The request command passes them
 * to Complete, which finds the command the earlier words lead to, parses its flags, and then picks
 * flag names, sub-commands or no candidates. The reply ends with a directive that tells the script
 * whether file names may be offered instead. The request command must be added before the root
 * looks up its arguments.
 */
#include "cli/completion.h"

#include <algorithm>
#include <ostream>

#include "cli/text.h"

namespace cli {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal, and an
// empty prefix matches everything.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Without a newline, find gives npos and the whole text is kept.
std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// Whether `arg`, the last word before the cursor, is a text flag still
// waiting for its value (which is then the word under the cursor).
bool waitsForValue(const FlagSet& flags, const std::string& arg) {
  // A lone "-" is an ordinary word, and a flag written with "=" already carries its value.
  if (arg.size() < 2 || arg[0] != '-' || arg.find('=') != std::string::npos) return false;
  if (arg[1] == '-') {
    const Flag* flag = flags.Lookup(std::string_view(arg).substr(2));
    return flag != nullptr && !flag->IsBool();
  }
  // Reads the group as the parser does: on/off letters are passed over and the first text flag
  // decides. With v on/off and f text, "-vf" waits for a value, but "-fv" does not, because "v" is
  // already f's value.
  for (size_t i = 1; i < arg.size(); ++i) {
    const Flag* flag = flags.ShorthandLookup(arg[i]);
    if (flag == nullptr) return false;
    if (!flag->IsBool()) return i + 1 == arg.size();
  }
  return false;
}

void addCommandCandidates(const Command& cmd, std::string_view prefix, Completions& out) {
  for (Command* child : cmd.SortedChildren()) {
    // The help command is let through even if IsAvailableCommand turns it down.
    if (!child->IsAvailableCommand() && !child->IsHelpCommand()) continue;
    std::string name = child->Name();
    if (startsWith(name, prefix)) out.candidates.emplace_back(name, child->Short());
  }
}

Completions completeWords(Command& root, const std::vector<std::string>& words) {
  Completions out;
  // No words at all counts as an empty word under the cursor, which matches every name.
  const std::string current = words.empty() ? std::string() : words.back();
  const std::vector<std::string> before(words.begin(), words.end() - (words.empty() ? 0 : 1));

  // Only the finished words choose the command; the word under the cursor may still be half a
  // name.
  Command::FindResult found = root.Find(before);
  if (found.error || found.command == nullptr) {
    out.directive = kDirectiveError;
    return out;
  }
  Command& cmd = *found.command;
  // Both calls come before the flags are collected, so that what they add can be parsed and
  // offered below.
  cmd.InitDefaultHelpFlag();
  cmd.InitDefaultVersionFlag();

  std::vector<std::string> args = found.args;
  std::vector<std::string> positional = args;
  // With parsing off, or after "--", no flag names are offered and `positional` stays equal to
  // `args`.
  bool flags_apply = !cmd.DisableFlagParsing() && std::find(args.begin(), args.end(), "--") == args.end();
  if (flags_apply) {
    FlagSet flags = cmd.Flags();
    bool value_wanted = startsWith(current, "--") && current.find('=') != std::string::npos;
    // The waiting flag is taken off before parsing, because Parse would fail with "flag needs an
    // argument" when it ends the list.
    if (!args.empty() && waitsForValue(flags, args.back())) {
      value_wanted = true;
      args.pop_back();  // its value is the word under the cursor
    }
    // Parsing also marks the flags it sets as changed, which the listing below relies on.
    if (auto parsed = flags.Parse(args); !parsed) {
      out.directive = kDirectiveError;
      return out;
    }
    positional = flags.Args();
    // Returned only after Parse, so a mistake in the earlier words still reports an error. An
    // empty list with the default directive makes the scripts offer file names.
    if (value_wanted) return out;  // a flag's value: file names
    if (startsWith(current, "-")) {
      std::vector<const Flag*> all;
      for (const auto& flag : flags.All()) all.push_back(flag.get());
      std::sort(all.begin(), all.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
      for (const Flag* flag : all) {
        // Flags already given in the earlier words are not offered again.
        if (flag->hidden || flag->changed) continue;
        std::string long_name = "--" + flag->name;
        // A lone "-" is a prefix of every long name, so it lists long names and shorthands
        // together; "--v" lists only the long names that begin that way.
        if (startsWith(long_name, current)) out.candidates.emplace_back(long_name, flag->usage);
        if (flag->shorthand != 0 && current == "-") {
          out.candidates.emplace_back(std::string("-") + flag->shorthand, flag->usage);
        }
      }
      out.directive = kDirectiveNoFileComp;
      return out;
    }
  }

  // Sub-commands are offered only while no positional word has been typed. Parsed flags are no
  // longer in `positional`, so they do not get in the way.
  if (cmd.HasAvailableSubCommands() && positional.empty()) {
    addCommandCandidates(cmd, current, out);
    out.directive = kDirectiveNoFileComp;
    return out;
  }
  if (cmd.IsHelpCommand()) {
    // "help a b <TAB>" offers what follows "a b".
    Command::FindResult target = root.Find(positional);
    // Leftover words mean that the path did not lead fully to a command, so nothing is offered.
    if (!target.error && target.command != nullptr && target.args.empty()) {
      addCommandCandidates(*target.command, current, out);
    }
    out.directive = kDirectiveNoFileComp;
    return out;
  }
  if (cmd.NoFileCompletion()) out.directive = kDirectiveNoFileComp;
  return out;
}

std::unique_ptr<Command> shellCommand(const std::string& shell, std::string long_desc,
                                      std::string (*script)(std::string_view, bool)) {
  auto cmd = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell, std::move(long_desc),
                                       [script](Command& self, const std::vector<std::string>&) -> Status {
                                         // A failed lookup counts as false, which leaves
                                         // descriptions on.
                                         auto no_desc = self.Flags().GetBool("no-descriptions");
                                         self.Out() << script(self.Root().Name(), !(no_desc && *no_desc));
                                         return {};
                                       });
  cmd->SetArgsRule(NoArgs);
  cmd->SetNoFileCompletion(true);
  cmd->LocalFlagSet().Bool("no-descriptions", 0, false, "disable completion descriptions");
  return cmd;
}

// Replaces each "%[1]s" with the program's name.
std::string withProgram(std::string_view text, std::string_view program) {
  std::string out;
  constexpr std::string_view kMark = "%[1]s";
  size_t pos = 0;
  // `pos` moves past the mark, so the inserted name is not searched again. For "run %[1]s now" the
  // mark is at 4, `pos` becomes 9, and the tail " now" is added after the loop.
  for (size_t at; (at = text.find(kMark, pos)) != std::string_view::npos; pos = at + kMark.size()) {
    out.append(text.substr(pos, at - pos));
    out.append(program);
  }
  out.append(text.substr(pos));
  return out;
}

constexpr std::string_view kBashLong = R"(Generate the autocompletion script for the bash shell.

The script runs %[1]s by name to find the candidates, so %[1]s must be
on your PATH.

The script uses the 'bash-completion' package when it is present; loading it
in every new session needs that package. Install it with your system's
package manager if it is missing.

To load completions in the current shell session:

	source <(%[1]s completion bash)

To load completions in every new session, run once:

	mkdir -p ~/.local/share/bash-completion/completions
	%[1]s completion bash > ~/.local/share/bash-completion/completions/%[1]s

Shells started afterwards will complete %[1]s.
)";

// The "[1]" in "${fpath[1]}" is left as it is, because only the whole "%[1]s" is a mark.
constexpr std::string_view kZshLong = R"(Generate the autocompletion script for the zsh shell.

The script runs %[1]s by name to find the candidates, so %[1]s must be
on your PATH.

If completion is not switched on in your zsh yet, switch it on first by
running once:

	echo "autoload -U compinit; compinit" >> ~/.zshrc

To load completions in the current shell session:

	source <(%[1]s completion zsh)

To load completions in every new session, run once:

	%[1]s completion zsh > "${fpath[1]}/_%[1]s"

Shells started afterwards will complete %[1]s.
)";

constexpr std::string_view kFishLong = R"(Generate the autocompletion script for the fish shell.

The script runs %[1]s by name to find the candidates, so %[1]s must be
on your PATH.

To load completions in the current shell session:

	%[1]s completion fish | source

To load completions in every new session, run once:

	%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish

Shells started afterwards will complete %[1]s.
)";

// Out-String joins the printed lines into one text, so that Invoke-Expression gets the script
// whole and not line by line.
constexpr std::string_view kPowerShellLong = R"(Generate the autocompletion script for PowerShell.

The script runs %[1]s by name to find the candidates, so %[1]s must be
on your PATH.

To load completions in the current shell session:

	%[1]s completion powershell | Out-String | Invoke-Expression

To load completions in every new session, add the output of the command
above to your PowerShell profile (the file named by $PROFILE).
)";

}  // namespace

Completions Complete(Command& root, const std::vector<std::string>& words) { return completeWords(root, words); }

void InitDefaultCompletionCommand(Command& root) {
  bool has_real_commands = false;
  for (Command* child : root.Children()) {
    std::string name = child->Name();
    // A command of this name that is already there wins, which also makes a second call harmless.
    if (name == "completion") return;
    // Help and the request command do not count: a root with only those gets no "completion".
    if (name != kCompleteRequestName && !child->IsHelpCommand()) has_real_commands = true;
  }
  if (!has_real_commands) return;
  const std::string program = root.Name();
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      withProgram("Generate the autocompletion script for %[1]s for the specified shell.\n"
                  "See each sub-command's help for details on how to use the generated script.\n",
                  program));
  // No rule of its own: a word that names no shell is an unknown command, with suggestions.
  completion->SetNoFileCompletion(true);
  completion->AddCommand(shellCommand("bash", withProgram(kBashLong, program), BashCompletionScript));
  completion->AddCommand(shellCommand("zsh", withProgram(kZshLong, program), ZshCompletionScript));
  completion->AddCommand(shellCommand("fish", withProgram(kFishLong, program), FishCompletionScript));
  completion->AddCommand(shellCommand("powershell", withProgram(kPowerShellLong, program), PowerShellCompletionScript));
  root.AddCommand(std::move(completion));
}

void InitCompleteRequestCommand(Command& root, const std::vector<std::string>& args) {
  // Only the very first argument is checked, so the name has no effect further along the line.
  if (args.empty() || (args[0] != kCompleteRequestName && args[0] != kCompleteRequestNoDescName)) return;
  auto request =
      std::make_unique<Command>(std::string(kCompleteRequestName) + " [command-line]",
                                "Request shell completion choices for the specified command-line",
                                "Prints the completion candidates for the last word of the command-line that follows,\n"
                                "one a line, then \":\" and the directive for the shell.",
                                [](Command& self, const std::vector<std::string>& words) -> Status {
                                  // One command serves both names; the alias it was called by
                                  // switches descriptions off.
                                  const bool descriptions = self.CalledAs() != kCompleteRequestNoDescName;
                                  Completions result = Complete(self.Root(), words);
                                  std::ostream& out = self.Out();
                                  for (const auto& [name, description] : result.candidates) {
                                    out << name;
                                    // Just the first line is printed, since a newline in a
                                    // description would start a false candidate. An empty one
                                    // leaves out the tab as well.
                                    std::string shown = firstLine(description);
                                    if (descriptions && !shown.empty()) out << '\t' << shown;
                                    out << '\n';
                                  }
                                  // Printed last even when there are no candidates or the words
                                  // were wrong. The status stays a success, so that the scripts go
                                  // on to read the directive.
                                  out << ':' << result.directive << '\n';
                                  return {};
                                });
  request->SetAliases({std::string(kCompleteRequestNoDescName)});
  request->SetHidden(true);
  // The words belong to another command line: "--verbose" among them must arrive as a word and not
  // be parsed as a flag of this command.
  request->SetDisableFlagParsing(true);
  // The scripts pass the word under the cursor even when it is empty, so there is at least one.
  request->SetArgsRule(MinimumArgs(1));
  root.AddCommand(std::move(request));
}

}  // namespace cli
