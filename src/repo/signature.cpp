#include "repo/signature.h"

#include <cstdint>
#include <optional>

#include "support/strings.h"

namespace quorvix::repo {

namespace {

// Go's strconv.ParseInt on base 10: optional sign, at least one digit, nothing else.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (neg) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

Signature ParseSignature(std::string_view text) {
  Signature sig;
  sig.when = Instant();  // zero instant, UTC
  size_t lt = text.rfind('<');
  size_t gt = text.rfind('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) return sig;
  sig.name = std::string(Trim(text.substr(0, lt), " "));
  sig.email = std::string(text.substr(lt + 1, gt - lt - 1));

  size_t start = gt + 2;
  if (start > text.size()) return sig;
  std::string_view rest = text.substr(start);
  size_t sp = rest.find(' ');
  auto seconds = ParseDecimal(rest.substr(0, sp));
  if (!seconds) return sig;
  // The zero instant's moment lies before any readable Unix time only in theory;
  // a time that far out of range is still a moment we can hold.
  sig.when = Instant::FromUnix(*seconds, 0, 0, "UTC");
  if (sp == std::string_view::npos) return sig;
  std::string_view zone = rest.substr(sp + 1);
  if (zone.size() < 5) return sig;
  auto hours = ParseDecimal(zone.substr(0, 3));
  auto minutes = ParseDecimal(zone.substr(3, 2));
  if (!hours || !minutes) return sig;
  int64_t mins = *hours < 0 ? -*minutes : *minutes;
  int64_t offset = *hours * 3600 + mins * 60;
  sig.when = Instant::FromUnix(*seconds, 0, static_cast<int32_t>(offset), "");
  return sig;
}

}  // namespace quorvix::repo
