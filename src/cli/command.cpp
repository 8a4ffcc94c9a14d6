/*
 * Dispatches a program's arguments through a tree of commands and writes the help, usage and error
 * texts. Execute starts at the root, adds the built-in commands, lets Find follow the command
 * words downward and hands what is left to run on the command reached. There the flags are parsed,
 * help and version answered, the positional arguments checked, and the hooks and the handler
 * called. Parents own their children, which point back to them; flags, streams and hooks are
 * gathered along that chain. A failed run comes back as a value to Execute, which has it reported
 * once.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "cli/completion.h"
#include "cli/desktop.h"
#include "cli/text.h"

namespace cli {
namespace {

// Lower bound for the name column in UsageText; a longer name widens the column for the whole
// list.
constexpr size_t kMinNamePadding = 11;

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether the walk may leave the next argument alone: a declared boolean flag
// needs no value. Anything else written without "=" is taken to carry one.
bool longIsBool(const FlagSet& flags, std::string_view name) {
  const Flag* flag = flags.Lookup(name);
  return flag != nullptr && flag->IsBool();
}

bool shortIsBool(const FlagSet& flags, std::string_view name) {
  if (name.empty()) return false;
  const Flag* flag = flags.ShorthandLookup(name[0]);
  return flag != nullptr && flag->IsBool();
}

// Callers must handle a lone "--" first, since it would be looked up here as a long flag with an
// empty name. An undeclared "--depth" claims the next argument and "--depth=3" does not. Of the
// short forms only a single letter such as "-o" can claim it; "-ofile" and "-" never do.
bool takesNextArgument(const FlagSet& flags, const std::string& arg) {
  if (arg.find('=') != std::string::npos) return false;
  if (startsWith(arg, "--")) return !longIsBool(flags, std::string_view(arg).substr(2));
  return startsWith(arg, "-") && arg.size() == 2 && !shortIsBool(flags, std::string_view(arg).substr(1));
}

}  // namespace

Status NoArgs(Command& cmd, const std::vector<std::string>& args) {
  if (!args.empty()) {
    return FailUsage("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()));
  }
  return {};
}

ArgsRule MinimumArgs(size_t n) {
  // The limit is captured by value, so the rule stays valid after this call returns. With n = 2,
  // one argument fails and two pass.
  return [n](Command&, const std::vector<std::string>& args) -> Status {
    if (args.size() < n) {
      return FailUsage("requires at least " + std::to_string(n) + " arg(s), only received " +
                       std::to_string(args.size()));
    }
    return {};
  };
}

ArgsRule MaximumArgs(size_t n) {
  return [n](Command&, const std::vector<std::string>& args) -> Status {
    if (args.size() > n) {
      return FailUsage("accepts at most " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}

Command::Command(std::string use, std::string short_desc, std::string long_desc, Handler handler)
    : use_(std::move(use)), short_(std::move(short_desc)), long_(std::move(long_desc)), handler_(std::move(handler)) {}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  if (child.get() == this) throw std::logic_error("command can't be a child of itself");
  // The child keeps a plain pointer to this command, which must therefore stay alive and in place
  // while the child is attached. The returned reference survives later additions, because the
  // vector moves only the owning pointers.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::unique_ptr<Command> Command::RemoveCommand(const Command* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      // Ownership is taken out before the slot is erased; erasing first would destroy the command.
      std::unique_ptr<Command> removed = std::move(*it);
      children_.erase(it);
      removed->parent_ = nullptr;
      // Forgetting a removed help command avoids a dangling pointer and lets
      // initDefaultHelpCommand build a new one.
      if (help_command_ == removed.get()) help_command_ = nullptr;
      return removed;
    }
  }
  return nullptr;
}

std::string Command::Name() const {
  size_t space = use_.find(' ');
  // Without a space, find gives npos and substr returns the whole text; "scan [path]" yields
  // "scan".
  return use_.substr(0, space);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  // A use text that already places "[flags]" itself does not get it a second time.
  if (Flags().HasVisible() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::vector<Command*> Command::Children() const {
  std::vector<Command*> out;
  for (const auto& child : children_) out.push_back(child.get());
  return out;
}

std::vector<Command*> Command::SortedChildren() const {
  std::vector<Command*> out = Children();
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::IsHelpCommand() const { return parent_ != nullptr && parent_->help_command_ == this; }

bool Command::IsAvailableCommand() const {
  // The help command is excluded here, which also keeps it out of suggestions; UsageText lists it
  // by a separate test. A command without a handler counts only if something below it is
  // available, so a group whose children are all hidden disappears too.
  if (hidden_ || IsHelpCommand()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

FlagSet Command::Flags() const {
  FlagSet set;
  auto merge = [&set](const FlagSet& from) {
    for (const auto& flag : from.All()) {
      // The first flag of a name wins. Merging runs from this command up to the root, so a nearer
      // declaration shadows a farther one.
      if (set.Lookup(flag->name) == nullptr) set.Add(flag);
    }
  };
  merge(local_flags_);
  merge(persistent_flags_);
  for (const Command* c = parent_; c != nullptr; c = c->parent_) merge(c->persistent_flags_);
  return set;
}

FlagSet Command::LocalFlags() const {
  FlagSet set;
  for (const auto& flag : local_flags_.All()) set.Add(flag);
  for (const auto& flag : persistent_flags_.All()) {
    if (set.Lookup(flag->name) == nullptr) set.Add(flag);
  }
  return set;
}

FlagSet Command::InheritedFlags() const {
  FlagSet local = LocalFlags();
  FlagSet set;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& flag : c->persistent_flags_.All()) {
      // Checking both sets hides flags this command redeclares and, between two ancestors, keeps
      // the nearer one's flag.
      if (local.Lookup(flag->name) == nullptr && set.Lookup(flag->name) == nullptr) set.Add(flag);
    }
  }
  return set;
}

void Command::InitDefaultHelpFlag() {
  FlagSet flags = Flags();
  // The merged set is searched, so a "help" flag inherited from an ancestor counts as present. It
  // also makes repeated calls harmless.
  if (flags.Lookup("help") != nullptr) return;
  std::string name = Name();
  // The letter is given up when another applicable flag already uses it; the long form remains.
  char shorthand = flags.ShorthandLookup('h') == nullptr ? 'h' : 0;
  local_flags_.Bool("help", shorthand, false, "help for " + (name.empty() ? std::string("this command") : name));
}

void Command::InitDefaultVersionFlag() {
  if (version_.empty()) return;
  FlagSet flags = Flags();
  if (flags.Lookup("version") != nullptr) return;
  std::string name = Name();
  char shorthand = flags.ShorthandLookup('v') == nullptr ? 'v' : 0;
  local_flags_.Bool("version", shorthand, false, "version for " + (name.empty() ? std::string("this command") : name));
}

std::ostream& Command::Out() const {
  // The nearest stream set on the way up wins, so setting one on the root redirects every command
  // without its own.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

// The words of the arguments that may name commands: flags and the values
// they seem to take are skipped, and a lone "--" ends the list. Flags not
// declared here are assumed to take a value, so "--help scan" names nothing.
std::vector<std::string> Command::stripFlags(const std::vector<std::string>& args) const {
  std::vector<std::string> words;
  const FlagSet flags = Flags();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (takesNextArgument(flags, arg)) {
      // With at most one argument after the flag, that one is its value and no word can follow.
      // For "--name x" at i = 0 the count is 2 - 0 - 1 = 1, so the scan ends; for "--name x scan"
      // it is 2, x is skipped and "scan" is collected.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] != '-') words.push_back(arg);
  }
  return words;
}

// The arguments without the first occurrence of `word` in a command position.
std::vector<std::string> Command::argsMinusFirst(const std::vector<std::string>& args, const std::string& word) const {
  // The skipping has to match stripFlags, or the wrong occurrence would be removed. In "--name
  // scan scan", with --name taking a value, the second argument stays as that value and the third
  // goes.
  const FlagSet flags = Flags();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (takesNextArgument(flags, arg)) {
      ++i;
      continue;
    }
    if (!startsWith(arg, "-") && arg == word) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

Command* Command::findNext(const std::string& word) const {
  // Matching is exact and case-sensitive. Children are tried in the order they were added, so an
  // earlier child's alias beats a later child's name.
  for (const auto& child : children_) {
    if (child->Name() == word) return child.get();
    if (std::find(child->aliases_.begin(), child->aliases_.end(), word) != child->aliases_.end()) {
      return child.get();
    }
  }
  return nullptr;
}

Command::FindResult Command::Find(const std::vector<std::string>& args) {
  Command* current = this;
  std::vector<std::string> rest = args;
  for (;;) {
    // The words are worked out afresh at each level, because the flags known there decide which
    // arguments are values. With a boolean --all on the root, "--all repo add x" goes to repo,
    // then add, leaving "--all x" for add to parse. Flags written before a command word thus reach
    // the final command.
    std::vector<std::string> words = current->stripFlags(rest);
    if (words.empty()) break;
    Command* next = current->findNext(words[0]);
    if (next == nullptr) break;
    rest = current->argsMinusFirst(rest, words[0]);
    // Records the typed word, which may be an alias. Any caller of Find has this effect, the help
    // command included.
    next->called_as_ = words[0];
    current = next;
  }
  FindResult result{current, rest, std::nullopt};
  // Without a rule of its own, a command with sub-commands takes no positional
  // word: one left over is a command it does not know.
  if (!current->args_rule_ && current->HasSubCommands()) {
    std::vector<std::string> words = current->stripFlags(rest);
    // The command still points at the deepest match, so the error and its hint name the level
    // where the walk stopped.
    if (!words.empty()) result.error = current->UnknownCommand(words[0]);
  }
  return result;
}

Error Command::UnknownCommand(const std::string& word) const {
  // The usage mark together with a hint makes report print the hint in place of the full usage
  // block.
  return Error{"unknown command " + Quote(word) + " for " + Quote(CommandPath()) + suggestionText(word), true,
               "Run '" + CommandPath() + " --help' for usage."};
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  const std::string lowered = ToLowerAscii(typed);
  for (const auto& child : children_) {
    if (!child->IsAvailableCommand()) continue;
    const std::string name = child->Name();
    // Either test is enough, and both ignore case. "scna" is two edits from "scan" and is offered;
    // "st" is offered "status" as its prefix. An empty word is a prefix of every available name.
    if (LevenshteinFold(typed, name) <= 2 || startsWith(ToLowerAscii(name), lowered)) out.push_back(name);
  }
  return out;
}

std::string Command::suggestionText(const std::string& typed) const {
  std::vector<std::string> suggestions = SuggestionsFor(typed);
  if (suggestions.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const std::string& s : suggestions) text += "\t" + s + "\n";
  return text;
}

std::string Command::HelpText() const {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) {
    out += TrimTrailingSpace(text);
    out += "\n\n";
  }
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

std::string Command::UsageText() const {
  // Each section brings its own leading line breaks and flag lists are trimmed at the end, so
  // leaving out a section leaves no stray blank lines.
  std::string out = "Usage:";
  const bool has_commands = HasAvailableSubCommands();
  if (Runnable()) out += "\n  " + UseLine();
  if (has_commands) out += "\n  " + CommandPath() + " [command]";
  if (!aliases_.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const std::string& alias : aliases_) out += ", " + alias;
  }
  if (has_commands) {
    std::vector<Command*> listed;
    size_t padding = kMinNamePadding;
    for (Command* child : SortedChildren()) {
      if (child->IsAvailableCommand() || child->IsHelpCommand()) {
        listed.push_back(child);
        // Every listed name takes part in this maximum, so the subtraction below cannot wrap
        // around. With no name over 11 characters, "scan" gets 7 spaces plus the separating one.
        padding = std::max(padding, child->Name().size());
      }
    }
    out += "\n\nAvailable Commands:";
    for (Command* child : listed) {
      std::string name = child->Name();
      out += "\n  " + name + std::string(padding - name.size(), ' ') + " " + child->Short();
    }
  }
  if (FlagSet local = LocalFlags(); local.HasVisible()) {
    out += "\n\nFlags:\n";
    out += TrimTrailingSpace(local.Usages());
  }
  if (FlagSet inherited = InheritedFlags(); inherited.HasVisible()) {
    out += "\n\nGlobal Flags:\n";
    out += TrimTrailingSpace(inherited.Usages());
  }
  if (has_commands) {
    out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

void Command::initDefaultHelpCommand() {
  // A command without sub-commands gets no help command, and a second Execute does not add
  // another.
  if (!HasSubCommands() || help_command_ != nullptr) return;
  auto help = std::make_unique<Command>("help [command]", "Help about any command",
                                        "Help provides help for any command in the application.\nSimply type " +
                                            Name() + " help [path to command] for full details.",
                                        [](Command& self, const std::vector<std::string>& args) -> Status {
                                          Command& root = self.Root();
                                          // No words lead to the root's own help. Extra words
                                          // after a command without sub-commands are no error
                                          // here: its help is shown and they are ignored.
                                          FindResult found = root.Find(args);
                                          if (found.command == nullptr || found.error) {
                                            // A topic is a command path: a word that names no
                                            // command is the same mistake as an unknown command.
                                            const Command& at = found.command ? *found.command : root;
                                            // The first word left over is the one that failed, and
                                            // suggestions come from the level reached: for "help
                                            // repo ad" they are taken from the children of repo.
                                            std::vector<std::string> words = at.stripFlags(found.args);
                                            return std::unexpected(
                                                Error{"unknown help topic " + QuoteWordsBackquoted(args) +
                                                          (words.empty() ? "" : at.suggestionText(words[0])),
                                                      true, "Run '" + root.CommandPath() + " --help' for usage."});
                                          }
                                          // The command described is not the one being run, so its
                                          // default flags may not exist yet and would be absent
                                          // from the text.
                                          found.command->InitDefaultHelpFlag();
                                          found.command->InitDefaultVersionFlag();
                                          self.Out() << found.command->HelpText();
                                          return {};
                                        });
  help->SetNoFileCompletion(true);
  // Set only after the tree owns the command; IsHelpCommand compares against this pointer.
  help_command_ = &AddCommand(std::move(help));
}

void Command::report(const Error& error) const {
  // What the run wrote before stays before the error.
  Out().flush();
  std::ostream& err = Err();
  err << "Error: " << error.message << "\n";
  // Other failures end after the message, and a hint they carry is not printed.
  if (!error.usage) return;
  if (error.hint.empty()) {
    err << UsageText();
  } else {
    err << error.hint << "\n";
  }
}

Status Command::run(const std::vector<std::string>& args) {
  // The default flags must exist before parsing, or --help and --version would be undeclared.
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
  bool after_dash = false;
  if (disable_flag_parsing_) {
    args_ = args;
  } else {
    FlagSet flags = Flags();
    // A parse failure returns before help is considered, so an invalid flag wins over --help on
    // the same line.
    if (auto parsed = flags.Parse(args); !parsed) return FailUsage(parsed.error().message);
    args_ = flags.Args();
    // Zero means that no positional argument stood before "--", so the first one left was written
    // after it.
    after_dash = flags.ArgsLenAtDash() == 0;
  }
  // This set is built anew, yet it shows the parsed values because merged sets share the flag
  // objects of the sets that declare them.
  const FlagSet flags = Flags();
  if (auto help = flags.GetBool("help"); help && *help) {
    Out() << HelpText();
    return {};
  }
  if (!version_.empty()) {
    if (auto version = flags.GetBool("version"); version && *version) {
      Out() << Name() << " version " << version_ << "\n";
      return {};
    }
  }
  // Words the walk did not look at (after "--") name no sub-command either.
  if (!args_rule_ && HasSubCommands() && !args_.empty()) {
    return FailUsage("unknown command " + Quote(args_.front()) + " for " + Quote(CommandPath()) +
                         (after_dash ? " (words after \"--\" are arguments, not commands)" : ""),
                     "Run '" + CommandPath() + " --help' for usage.");
  }
  if (args_rule_) {
    // Whatever the rule returns is turned into a usage error, keeping its message and hint.
    if (auto valid = args_rule_(*this, args_); !valid) return FailUsage(valid.error().message, valid.error().hint);
  }
  // A pure group command shows its help and succeeds. Hooks are not run for this, nor for help or
  // version.
  if (!Runnable()) {
    Out() << HelpText();
    return {};
  }
  std::vector<Command*> chain;
  for (Command* c = this; c != nullptr; c = c->parent_) chain.push_back(c);
  // The chain was collected upward and is walked in reverse: the root's hooks run first, then
  // those of each level below, in the order declared. Each hook gets the command being run, not
  // the one it was declared on.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& hook : (*it)->initializers_) {
      if (auto ready = hook(*this); !ready) return ready;
    }
  }
  return handler_(*this, args_);
}

void Command::InitDefaultCommands() {
  // Help goes first, so on the first call its test for sub-commands is not influenced by the
  // completion command.
  initDefaultHelpCommand();
  if (!disable_completion_command_) InitDefaultCompletionCommand(*this);
}

Status Command::Execute(const std::vector<std::string>& args) {
  if (parent_ != nullptr) return Root().Execute(args);
  CheckDesktopStart(Err());
  // All built-in commands have to be in the tree before Find, which can only reach attached
  // children.
  InitDefaultCommands();
  if (!disable_completion_command_) InitCompleteRequestCommand(*this, args);
  // Find sets this on children only, so the root's value would otherwise survive from an earlier
  // run.
  called_as_.clear();
  FindResult found = Find(args);
  Command& command = found.command != nullptr ? *found.command : *this;
  // After a failed walk nothing is run; the error goes straight to the report.
  Status result = found.error ? std::unexpected(*found.error) : Status{};
  if (result) {
    if (command.called_as_.empty()) command.called_as_ = command.Name();
    result = command.run(found.args);
  }
  // The command reached does the reporting, so its own error stream and usage text apply. The
  // error is also returned, and a caller that prints it would repeat it.
  if (!result) command.report(result.error());
  return result;
}

}  // namespace cli
