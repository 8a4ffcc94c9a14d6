/*
 * Parses TOML and gives each top-level key one text value, which TomlText chooses by the node's
 * type. The parser's exception is turned into an error result with the line where the fault
 * begins.
 */
#include <toml++/toml.h>
#include <sstream>
#include <string>

#include "config/values.h"
#include "support/strings.h"

namespace quorvix::config {

namespace {

std::string TomlText(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto f = node.as_floating_point()) return PlainDecimal(f->get());
  if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
  if (node.is_date() || node.is_time() || node.is_date_time()) {
    std::ostringstream out;
    node.visit([&out](const auto& n) {
      // visit compiles this lambda for every node type, and arrays and tables have no get()
      // without an argument, so the test must be made at compile time.
      if constexpr (toml::is_date<decltype(n)> || toml::is_time<decltype(n)> || toml::is_date_time<decltype(n)>) {
        out << n.get();
      }
    });
    return out.str();
  }
  return "";  // arrays and tables have no text form
}

}  // namespace

Result<Values> ParseToml(std::string_view text) {
  toml::table parsed;
  try {
    parsed = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "toml: " << e.description() << " at line " << e.source().begin.line;
    return Fail(msg.str(), ErrorCode::Usage);
  }
  Values values;
  for (const auto& [key, node] : parsed) {
    // A and a are distinct TOML keys that meet in one name here; the table is walked in key order,
    // so a wins.
    values[AsciiLower(key.str())] = TomlText(node);
  }
  return values;
}

}  // namespace quorvix::config
