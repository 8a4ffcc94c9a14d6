#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/values.h"
#include "support/strings.h"

namespace quorvix::config {

namespace {

bool IsNullToken(const std::string& s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// The scalar checks are written out by hand: std::regex recurses once per
// character, and a number of some ten thousand digits overflows the stack.

bool AllOf(std::string_view s, bool (*accept)(char)) {
  for (char c : s) {
    if (!accept(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view WithoutSign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

// [-+]?0[0-9]+
bool HasLeadingZeros(std::string_view s) {
  std::string_view digits = WithoutSign(s);
  return digits.size() >= 2 && digits.front() == '0' && AllOf(digits, IsDigit);
}

// [-+]?(0|[1-9][0-9]*)
bool IsDecimalInteger(std::string_view s) {
  std::string_view digits = WithoutSign(s);
  if (digits.empty() || !AllOf(digits, IsDigit)) return false;
  return digits == "0" || digits.front() != '0';
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloat(std::string_view s) {
  std::string_view rest = WithoutSign(s);
  size_t exp = rest.find_first_of("eE");
  std::string_view mantissa = rest.substr(0, exp);
  if (exp != std::string_view::npos) {
    std::string_view exponent = WithoutSign(rest.substr(exp + 1));
    if (exponent.empty() || !AllOf(exponent, IsDigit)) return false;
  }
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  if (!AllOf(whole, IsDigit) || !AllOf(fraction, IsDigit)) return false;
  return dot == std::string_view::npos ? !whole.empty() : (!whole.empty() || !fraction.empty());
}

// Decimal digits only, with an optional sign.
std::optional<std::string> DecimalInteger(const std::string& s) {
  if (!IsDecimalInteger(s)) return std::nullopt;
  std::string_view digits(s);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits == "0") return std::string("0");
  if (digits.size() > 19 && !(digits.size() == 20 && !negative && digits <= "18446744073709551615")) {
    return std::nullopt;  // too large for a 64-bit integer: read as a float below
  }
  if (negative && digits.size() == 19 && digits > "9223372036854775808") return std::nullopt;
  return (negative ? "-" : "") + std::string(digits);
}

std::optional<std::string> PrefixedInteger(const std::string& s) {
  int base = 0;
  std::string_view digits = std::string_view(s).substr(std::min<size_t>(2, s.size()));
  if (s.starts_with("0x") && !digits.empty() && AllOf(digits, IsHexDigit)) {
    base = 16;
  } else if (s.starts_with("0o") && !digits.empty() && AllOf(digits, IsOctalDigit)) {
    base = 8;
  } else {
    return std::nullopt;
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return std::to_string(v);
}

std::optional<std::string> Float(const std::string& s) {
  if (!IsFloat(s)) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return PlainDecimal(v);
}

// The text form of a plain (unquoted) scalar, resolved the way YAML's core schema
// reads it: booleans and numbers get their canonical text, anything else stays as written.
std::string PlainScalarText(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return "true";
  if (s == "false" || s == "False" || s == "FALSE") return "false";
  if (HasLeadingZeros(s)) return s;  // a token such as 0012 keeps its digits
  if (auto v = DecimalInteger(s)) return *v;
  if (auto v = PrefixedInteger(s)) return *v;
  if (auto v = Float(s)) return *v;
  return s;
}

}  // namespace

Result<Values> ParseYaml(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail("yaml: " + std::string(e.what()), ErrorCode::Usage);
  }
  Values values;
  if (!root.IsDefined() || root.IsNull()) return values;
  if (!root.IsMap()) return Fail("yaml: the top level is not a mapping", ErrorCode::Usage);
  for (const auto& entry : root) {
    const YAML::Node& key = entry.first;
    const YAML::Node& value = entry.second;
    if (!key.IsScalar()) return Fail("yaml: a mapping key is not a scalar", ErrorCode::Usage);
    std::string name = AsciiLower(key.Scalar());
    const bool plain = value.Tag() == "?";
    if (value.IsNull() || (plain && value.IsScalar() && IsNullToken(value.Scalar()))) {
      values.erase(name);
    } else if (value.IsScalar()) {
      // A quoted or tagged scalar is text as written; only plain ones are resolved.
      values[name] = plain ? PlainScalarText(value.Scalar()) : value.Scalar();
    } else {
      values[name] = "";  // lists and mappings have no text form
    }
  }
  return values;
}

}  // namespace quorvix::config
