#pragma once

// Flags of the command-line library: boolean and text flags with optional
// one-letter shorthands, parsed from a list of arguments.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// An error of the command-line library: a message for the user.
struct Error {
  Error(std::string message_text = "", bool usage_error = false, std::string hint_text = "")
      : message(std::move(message_text)), usage(usage_error), hint(std::move(hint_text)) {}

  std::string message;
  // A mistake in the command line itself (a flag, the arguments, a command
  // name) rather than a failure of the work: the command's usage block follows
  // the message, or `hint` instead of it when one is set.
  bool usage = false;
  std::string hint;
};

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }
inline std::unexpected<Error> FailUsage(std::string message, std::string hint = "") {
  return std::unexpected<Error>(Error{std::move(message), true, std::move(hint)});
}

enum class FlagKind { kBool, kString };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  FlagKind kind = FlagKind::kString;
  std::string default_value;
  std::string value;
  bool changed = false;
  bool hidden = false;
  // A text flag may write through to a variable of its owner.
  std::string* target = nullptr;

  bool IsBool() const { return kind == FlagKind::kBool; }
  // Sets the value from text; a boolean accepts 1 0 t f T F true false TRUE FALSE True False.
  Status Set(std::string_view text);
};

// Parses a boolean the way the flags accept it.
std::expected<bool, Error> ParseBool(std::string_view text);

// A set of flags. Flags are shared: a persistent flag of a command is the same
// object in the sets of all commands below it.
class FlagSet {
 public:
  // Declares a flag; a name or shorthand already present is a programming error (std::logic_error).
  Flag& Bool(std::string name, char shorthand, bool default_value, std::string usage);
  Flag& String(std::string name, char shorthand, std::string default_value, std::string usage,
               std::string* target = nullptr);
  void Add(std::shared_ptr<Flag> flag);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char shorthand) const;
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }
  bool HasVisible() const;
  bool Empty() const { return flags_.empty(); }

  // Value of a declared flag of that kind.
  std::expected<bool, Error> GetBool(std::string_view name) const;
  std::expected<std::string, Error> GetString(std::string_view name) const;

  // Parses flags and positional arguments, which may be mixed; everything
  // after a lone "--" is positional. Stops at the first error.
  Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }
  // Position in Args() of the first argument after "--", or -1.
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  // The flag lines of a help text, sorted by name, descriptions aligned,
  // each line ended by a line feed.
  std::string Usages() const;

 private:
  Status parseLong(const std::string& arg, std::vector<std::string>::const_iterator& next,
                   std::vector<std::string>::const_iterator end);
  Status parseShortGroup(const std::string& arg, std::vector<std::string>::const_iterator& next,
                         std::vector<std::string>::const_iterator end);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::vector<std::string> args_;
  int args_len_at_dash_ = -1;
};

}  // namespace cli
