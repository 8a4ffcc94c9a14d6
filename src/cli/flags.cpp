/*
 * Keeps a command's flags, reads them from its arguments and lays out their help table. Bool and
 * String build a flag and pass it to Add, which refuses duplicates; Parse then walks the
 * arguments, and its two helpers store each value through Flag::Set, while other words collect in
 * args_. Values are held as text, on/off ones strictly as "true" or "false", which GetBool relies
 * on. Flags are held by shared pointer, so a value set through one set shows in any other that
 * holds the same flag.
 */
#include "cli/flags.h"

#include <algorithm>
#include <stdexcept>

#include "cli/text.h"

namespace cli {

// Only these exact spellings count; "yes" or "tRUE" is an error.
std::expected<bool, UsageError> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") {
    return false;
  }
  return std::unexpected(UsageError{"parsing " + Quote(text) + ": invalid syntax"});
}

// On/off input is normalised, so "T" is stored as "true". If it cannot be read, the old value and
// `changed` stay as they were.
Status Flag::Set(std::string_view text) {
  if (IsBool()) {
    auto parsed = ParseBool(text);
    if (!parsed) {
      std::string shown = shorthand != 0 ? std::string("-") + shorthand + ", --" + name : "--" + name;
      return Fail("invalid argument " + Quote(text) + " for " + Quote(shown) + " flag: " + parsed.error().message);
    }
    value = *parsed ? "true" : "false";
  } else {
    value = std::string(text);
    if (target != nullptr) *target = value;
  }
  // Set even when the new value equals the default: it records that the flag was given.
  changed = true;
  return {};
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool default_value, std::string usage) {
  auto flag = std::make_shared<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->kind = FlagKind::kBool;
  flag->default_value = default_value ? "true" : "false";
  flag->value = flag->default_value;
  Add(flag);
  // The reference outlives this call because the set shares ownership of the flag, and it stays
  // valid when flags_ grows.
  return *flag;
}

Flag& FlagSet::String(std::string name, char shorthand, std::string default_value, std::string usage,
                      std::string* target) {
  auto flag = std::make_shared<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->kind = FlagKind::kString;
  flag->default_value = std::move(default_value);
  flag->value = flag->default_value;
  flag->target = target;
  // The target gets the default at once, so it is usable without any parsing. It must outlive
  // later calls of Set, which write to it.
  if (target != nullptr) *target = flag->value;
  Add(flag);
  return *flag;
}

// A duplicate is a mistake in the program, not in the user's input, hence an exception and not a
// Status. Both checks come before the push, so a refused flag leaves the set unchanged.
void FlagSet::Add(std::shared_ptr<Flag> flag) {
  if (Lookup(flag->name) != nullptr) throw std::logic_error("flag redefined: " + flag->name);
  if (flag->shorthand != 0 && ShorthandLookup(flag->shorthand) != nullptr) {
    throw std::logic_error(std::string("shorthand redefined: ") + flag->shorthand);
  }
  flags_.push_back(std::move(flag));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char shorthand) const {
  // Zero means "no shorthand"; without this check it would match the first flag that has none.
  if (shorthand == 0) return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag.get();
  }
  return nullptr;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

std::expected<bool, UsageError> FlagSet::GetBool(std::string_view name) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return std::unexpected(UsageError{"flag accessed but not defined: " + std::string(name)});
  if (!flag->IsBool()) {
    return std::unexpected(UsageError{"trying to get bool value of flag of type string: " + std::string(name)});
  }
  return flag->value == "true";
}

std::expected<std::string, UsageError> FlagSet::GetString(std::string_view name) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return std::unexpected(UsageError{"flag accessed but not defined: " + std::string(name)});
  if (flag->IsBool()) {
    return std::unexpected(UsageError{"trying to get string value of flag of type bool: " + std::string(name)});
  }
  return flag->value;
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  // Positional words are reset on each call, but flag values from an earlier call remain.
  args_.clear();
  args_len_at_dash_ = -1;
  for (auto it = args.begin(); it != args.end();) {
    // `it` already points at the next argument when a helper runs, so the helper can take that one
    // as a value and move `it` on.
    const std::string& arg = *it++;
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        // Keeps the number of positional words before "--"; -1 means there was none. "a -- b -c"
        // gives 1, and args_ becomes a, b, -c.
        args_len_at_dash_ = static_cast<int>(args_.size());
        args_.insert(args_.end(), it, args.end());
        break;
      }
      if (auto st = parseLong(arg, it, args.end()); !st) return st;
    } else {
      if (auto st = parseShortGroup(arg, it, args.end()); !st) return st;
    }
  }
  return {};
}

Status FlagSet::parseLong(const std::string& arg, std::vector<std::string>::const_iterator& next,
                          std::vector<std::string>::const_iterator end) {
  std::string_view name = std::string_view(arg).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
  size_t eq = name.find('=');
  std::string_view flag_name = name.substr(0, eq);
  Flag* flag = Lookup(flag_name);
  if (flag == nullptr) return Fail("unknown flag: --" + std::string(flag_name));
  // Split at the first "=": "--out=a=b" sets "a=b", and "--out=" sets an empty text.
  if (eq != std::string_view::npos) return flag->Set(name.substr(eq + 1));
  // An on/off flag does not take the next argument: in "--verbose false" the second word stays
  // positional.
  if (flag->IsBool()) return flag->Set("true");
  // The next argument is taken as it is, even if it begins with "-".
  if (next != end) return flag->Set(*next++);
  return Fail("flag needs an argument: " + arg);
}

Status FlagSet::parseShortGroup(const std::string& arg, std::vector<std::string>::const_iterator& next,
                                std::vector<std::string>::const_iterator end) {
  // A group of letters such as -vf; a text flag takes the rest of the group,
  // or the next argument when it ends the group.
  std::string_view group = std::string_view(arg).substr(1);
  std::string_view rest = group;
  while (!rest.empty()) {
    const char c = rest[0];
    Flag* flag = ShorthandLookup(c);
    if (flag == nullptr) {
      return Fail("unknown shorthand flag: " + QuoteChar(static_cast<unsigned char>(c)) + " in -" + std::string(group));
    }
    Status st;
    // This form works for both kinds: "-v=false" turns v off, "-f=x" sets f to "x".
    if (rest.size() > 2 && rest[1] == '=') {
      st = flag->Set(rest.substr(2));
      rest = {};
    } else if (flag->IsBool()) {
      st = flag->Set("true");
      rest.remove_prefix(1);
    } else if (rest.size() > 1) {
      // With v on/off and f text, "-vfout" first sets v, then gives f the rest, "out".
      st = flag->Set(rest.substr(1));
      rest = {};
    } else if (next != end) {
      st = flag->Set(*next++);
      rest = {};
    } else {
      return Fail("flag needs an argument: " + QuoteChar(static_cast<unsigned char>(c)) + " in -" + std::string(group));
    }
    // Letters handled before the failing one keep their new values.
    if (!st) return st;
  }
  return {};
}

std::string FlagSet::Usages() const {
  std::vector<const Flag*> visible;
  for (const auto& flag : flags_) {
    if (!flag->hidden) visible.push_back(flag.get());
  }
  std::sort(visible.begin(), visible.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::vector<std::string> heads;
  size_t widest = 0;
  for (const Flag* flag : visible) {
    std::string head =
        flag->shorthand != 0 ? std::string("  -") + flag->shorthand + ", --" + flag->name : "      --" + flag->name;
    if (!flag->IsBool()) head += " string";
    widest = std::max(widest, head.size());
    heads.push_back(std::move(head));
  }
  std::string out;
  for (size_t i = 0; i < visible.size(); ++i) {
    const Flag* flag = visible[i];
    out += heads[i];
    // The longest head gets 3 spaces: with heads of 15 and 20 characters the gaps are 8 and 3, and
    // both usages start in the same column.
    out.append(widest - heads[i].size() + 3, ' ');
    out += flag->usage;
    // A default of false or of empty text is not shown.
    if (flag->IsBool() ? flag->default_value == "true" : !flag->default_value.empty()) {
      out += " (default " + (flag->IsBool() ? flag->default_value : Quote(flag->default_value)) + ")";
    }
    out += '\n';
  }
  return out;
}

}  // namespace cli
