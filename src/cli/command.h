#pragma once

// Commands of the command-line library: a tree of commands with flags, one
// dispatch of the process's arguments, and the help and usage texts.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace cli {

class Command;

// A command's handler: called with the command and its positional arguments.
using Handler = std::function<Status(Command&, const std::vector<std::string>&)>;
// A rule on the positional arguments, checked after the flags are parsed and
// before the initialisation hooks and the handler; its failure is a usage error.
using ArgsRule = std::function<Status(Command&, const std::vector<std::string>&)>;
// Runs before the handler of the command it is given and of every command
// below the one it is declared on; a failure stops the run before the handler.
using Initializer = std::function<Status(Command&)>;

// Positional-argument rules.
Status NoArgs(Command& cmd, const std::vector<std::string>& args);
ArgsRule MinimumArgs(size_t n);
ArgsRule MaximumArgs(size_t n);

class Command {
 public:
  // `use` is the name, optionally followed by an argument hint ("scan [path]").
  Command(std::string use, std::string short_desc, std::string long_desc = "", Handler handler = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // --- Declaration -------------------------------------------------------
  Command& AddCommand(std::unique_ptr<Command> child);
  std::unique_ptr<Command> RemoveCommand(const Command* child);
  void SetVersion(std::string version) { version_ = std::move(version); }
  void SetAliases(std::vector<std::string> aliases) { aliases_ = std::move(aliases); }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  void SetArgsRule(ArgsRule rule) { args_rule_ = std::move(rule); }
  // The handler receives every argument unparsed; --help is then not recognised.
  void SetDisableFlagParsing(bool disable) { disable_flag_parsing_ = disable; }
  // Shell completion offers no file names for this command's arguments.
  void SetNoFileCompletion(bool no_files) { no_file_completion_ = no_files; }
  // Turns off the built-in completion command (and its hidden request command).
  void SetDisableCompletionCommand(bool disable) { disable_completion_command_ = disable; }
  // Runs right before any handler of this command or the commands below it.
  void OnInitialize(Initializer hook) { initializers_.push_back(std::move(hook)); }
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }

  // Flags declared on this command for itself only.
  FlagSet& LocalFlagSet() { return local_flags_; }
  // Flags declared on this command for itself and every command below it.
  FlagSet& PersistentFlags() { return persistent_flags_; }

  // --- Dispatch ----------------------------------------------------------
  // Runs the whole tree (from its root) on the arguments without the program
  // name. Writes help, usage and error texts itself, each error once ("Error: "
  // and its message), followed by the usage block only after a usage error; the
  // error comes back too.
  Status Execute(const std::vector<std::string>& args);

  struct FindResult {
    Command* command = nullptr;
    std::vector<std::string> args;  // arguments left after the command words
    std::optional<Error> error;     // an unrecognised command (a usage error with its hint)
  };
  // Walks the arguments down the tree to the command they name.
  FindResult Find(const std::vector<std::string>& args);

  // Adds the parser's own commands to a root that has sub-commands: help, and
  // completion unless turned off. Execute does this before it dispatches.
  void InitDefaultCommands();

  // Adds -h/--help (and --version on a command with a version) unless present.
  void InitDefaultHelpFlag();
  void InitDefaultVersionFlag();

  // --- Queries -----------------------------------------------------------
  std::string Name() const;
  const std::string& Use() const { return use_; }
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  const std::string& Version() const { return version_; }
  const std::vector<std::string>& Aliases() const { return aliases_; }
  bool Hidden() const { return hidden_; }
  bool NoFileCompletion() const { return no_file_completion_; }
  bool DisableFlagParsing() const { return disable_flag_parsing_; }
  bool DisableCompletionCommand() const { return disable_completion_command_; }
  // The name or alias this command was reached by in the last walk.
  const std::string& CalledAs() const { return called_as_; }

  Command* Parent() const { return parent_; }
  Command& Root();
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(handler_); }
  bool HasSubCommands() const { return !children_.empty(); }
  // Sub-commands in the order they were added.
  std::vector<Command*> Children() const;
  // Sub-commands sorted by name.
  std::vector<Command*> SortedChildren() const;
  // Shown in lists: not hidden, not the parser's help command, runnable or with such sub-commands.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  bool IsHelpCommand() const;
  Command* HelpCommand() const { return help_command_; }

  // Every flag that applies: own, own persistent, then the ancestors' persistent ones.
  FlagSet Flags() const;
  // Own and own persistent flags.
  FlagSet LocalFlags() const;
  // Persistent flags of the ancestors that this command does not shadow.
  FlagSet InheritedFlags() const;
  // Positional arguments of the last parse.
  const std::vector<std::string>& Args() const { return args_; }

  // Suggestions for a mistyped sub-command name.
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;
  // The usage error for a word that names none of this command's sub-commands:
  // "unknown command", the suggestions, and the hint to this command's help.
  Error UnknownCommand(const std::string& word) const;

  std::string HelpText() const;
  std::string UsageText() const;

  std::ostream& Out() const;
  std::ostream& Err() const;

 private:
  std::vector<std::string> stripFlags(const std::vector<std::string>& args) const;
  std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args, const std::string& word) const;
  Command* findNext(const std::string& word) const;
  std::string suggestionText(const std::string& typed) const;
  Status run(const std::vector<std::string>& args);
  void report(const Error& error) const;
  void initDefaultHelpCommand();

  std::string use_;
  std::string short_;
  std::string long_;
  Handler handler_;
  ArgsRule args_rule_;
  std::string version_;
  std::vector<std::string> aliases_;
  bool hidden_ = false;
  bool disable_flag_parsing_ = false;
  bool no_file_completion_ = false;
  bool disable_completion_command_ = false;
  std::vector<Initializer> initializers_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;

  FlagSet local_flags_;
  FlagSet persistent_flags_;
  std::vector<std::string> args_;
  std::string called_as_;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  Command* help_command_ = nullptr;
};

}  // namespace cli
