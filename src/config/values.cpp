#include "config/values.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quorvix::config {

std::string PlainDecimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The largest doubles need a few hundred digits in fixed notation.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  std::string out(buf, end);
  if (out == "-0") out = "0";
  return out;
}

}  // namespace quorvix::config
