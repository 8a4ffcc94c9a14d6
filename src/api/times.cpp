/*
 * Reads and writes the two time forms used in JSON bodies. TimeParser does all the reading, from
 * left to right, with a zone designator either required or not allowed. The custom and flexible
 * readers each try both settings and differ in which they try first, how they unquote the text and
 * what null means. On the way out, the custom form is converted to UTC and carries no zone or
 * fraction, while the flexible form keeps the local time, its offset and its fraction.
 */
#include "api/times.h"

#include <cstdio>
#include <string>

#include "api/json_scan.h"
#include "api/wire.h"

namespace quorvix::api {

namespace {

// Used only in error messages; the parsing itself is written out in TimeParser::Parse, whose
// errors name the piece of the layout that did not fit.
constexpr std::string_view kZonedLayout = "2006-01-02T15:04:05.999999999Z07:00";
constexpr std::string_view kPlainLayout = "2006-01-02T15:04:05";

// Double-quoted with backslash escapes, for error messages.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Taken as unsigned so that bytes from 0x80 up pass through unchanged instead of comparing as
  // below 0x20. A newline comes out as \x0a.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, as it indexes the table; Parse checks that before it gets here.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Parses one text once. rest_ is what is still unread, and a step that fails leaves it alone, so
// the message shows where reading stopped: 2024-1-05 reports that "1-05" cannot be read as "01".
class TimeParser {
 public:
  TimeParser(std::string_view text, ZoneDesignator zone)
      : text_(text),
        rest_(text),
        zone_(zone),
        layout_(zone == ZoneDesignator::kRequired ? kZonedLayout : kPlainLayout) {}

  Result<Instant> Parse() {
    CivilTime c;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t year = 0;
    if (!Digits(4, year)) return CannotParse("2006");
    if (!Literal('-')) return CannotParse("-");
    if (!Two(month)) return CannotParse("01");
    if (month < 1 || month > 12) return OutOfRange("month");
    if (!Literal('-')) return CannotParse("-");
    if (!Two(day)) return CannotParse("02");
    if (!Literal('T')) return CannotParse("T");
    if (!Two(hour)) return CannotParse("15");
    if (hour > 23) return OutOfRange("hour");
    if (!Literal(':')) return CannotParse(":");
    if (!Two(minute)) return CannotParse("04");
    if (minute > 59) return OutOfRange("minute");
    if (!Literal(':')) return CannotParse(":");
    if (!Two(second)) return CannotParse("05");
    if (second > 59) return OutOfRange("second");
    // A fraction is accepted under both layouts, though the plain one does not show it.
    c.nanosecond = Fraction();

    int32_t offset = 0;
    bool utc = true;
    if (zone_ == ZoneDesignator::kRequired) {
      if (!rest_.empty() && rest_[0] == 'Z') {
        rest_.remove_prefix(1);
      } else {
        // The length test comes first and guards the fixed positions read after it.
        if (rest_.size() < 6 || (rest_[0] != '+' && rest_[0] != '-') || rest_[3] != ':' || !IsDigit(rest_[1]) ||
            !IsDigit(rest_[2]) || !IsDigit(rest_[4]) || !IsDigit(rest_[5])) {
          return CannotParse("Z07:00");
        }
        int hh = (rest_[1] - '0') * 10 + (rest_[2] - '0');
        int mm = (rest_[4] - '0') * 10 + (rest_[5] - '0');
        if (hh > 24) return OutOfRange("time zone offset hour");
        if (mm > 59) return OutOfRange("time zone offset minute");
        // The sign covers hours and minutes together: -05:30 gives (5 * 60 + 30) * 60 * -1 =
        // -19800 seconds.
        offset = (hh * 60 + mm) * 60 * (rest_[0] == '-' ? -1 : 1);
        utc = false;
        rest_.remove_prefix(6);
      }
    }
    // When no zone is allowed, a trailing Z or offset ends up here and is refused as extra text.
    if (!rest_.empty()) {
      return Fail("parsing time " + Quote(text_) + ": extra text: " + Quote(rest_), ErrorCode::Corrupt);
    }
    // The day waits until last, so a text with both a bad day and extra text reports the extra
    // text. The limit depends on the year: 2023-02-29 fails, 2024-02-29 passes.
    if (day < 1 || day > DaysIn(month, year)) return OutOfRange("day");

    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    // The last argument is "UTC" for Z and for a text without a zone, and empty for any numeric
    // offset, +00:00 included.
    return Instant::FromCivil(c, offset, utc ? "UTC" : "");
  }

 private:
  // Takes exactly n digits, with no sign or spaces, and consumes them only if all are there. v may
  // hold a partial number after a failure.
  bool Digits(size_t n, int64_t& v) {
    if (rest_.size() < n) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!IsDigit(rest_[i])) return false;
      v = v * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(n);
    return true;
  }
  bool Two(int& v) {
    int64_t x = 0;
    if (!Digits(2, x)) return false;
    v = static_cast<int>(x);
    return true;
  }
  bool Literal(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // A point or comma followed by at least one digit; digits beyond the ninth are ignored.
  int32_t Fraction() {
    // A point with no digit after it is not consumed, so the steps that follow refuse it.
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !IsDigit(rest_[1])) return 0;
    size_t n = 1;
    int32_t nanos = 0;
    int kept = 0;
    while (n < rest_.size() && IsDigit(rest_[n])) {
      // Nine digits reach at most 999999999, which fits in 32 bits; a tenth might not.
      if (kept < 9) {
        nanos = nanos * 10 + (rest_[n] - '0');
        ++kept;
      }
      ++n;
    }
    // Scales short fractions up to nanoseconds: .5 is kept as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (; kept < 9; ++kept) nanos *= 10;
    rest_.remove_prefix(n);
    return nanos;
  }

  std::unexpected<Error> CannotParse(std::string_view element) const {
    return Fail("parsing time " + Quote(text_) + " as " + Quote(layout_) + ": cannot parse " + Quote(rest_) + " as " +
                    Quote(element),
                ErrorCode::Corrupt);
  }
  std::unexpected<Error> OutOfRange(std::string_view what) const {
    return Fail("parsing time " + Quote(text_) + ": " + std::string(what) + " out of range", ErrorCode::Corrupt);
  }

  std::string_view text_;
  std::string_view rest_;
  ZoneDesignator zone_;
  std::string_view layout_;
};

void AppendNumber(std::string& out, int64_t v, int width) {
  char buf[32];
  if (v < 0) {
    // The sign is written apart so that the width counts digits only: -5 at width 4 becomes -0005.
    out.push_back('-');
    v = -v;
  }
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out += buf;
}

// YYYY-MM-DDTHH:MM:SS
void AppendCivil(std::string& out, const CivilTime& c) {
  AppendNumber(out, c.year, 4);
  out.push_back('-');
  AppendNumber(out, c.month, 2);
  out.push_back('-');
  AppendNumber(out, c.day, 2);
  out.push_back('T');
  AppendNumber(out, c.hour, 2);
  out.push_back(':');
  AppendNumber(out, c.minute, 2);
  out.push_back(':');
  AppendNumber(out, c.second, 2);
}

}  // namespace

Result<Instant> ParseTimeText(std::string_view text, ZoneDesignator zone) { return TimeParser(text, zone).Parse(); }

std::string FormatCustomTime(const Instant& t) {
  std::string out;
  out.reserve(19);
  // The text has no zone, so it must be in UTC, which is how ParseCustomTimeJson reads a text
  // without one.
  AppendCivil(out, t.InUtc());
  return out;
}

Result<Instant> ParseCustomTimeJson(std::string_view json) {
  auto text = DecodeJsonStringOrNull(json);
  if (!text) return std::unexpected(text.error());
  // Without a zone (taken as UTC), then with one; the last form's error is reported.
  if (auto t = ParseTimeText(*text, ZoneDesignator::kForbidden)) return t;
  // No text fits both forms, so the order never changes a parsed time, only which error is
  // returned.
  return ParseTimeText(*text, ZoneDesignator::kRequired);
}

// An empty string token keeps its quotes, being only two characters long, and then fails to parse.
Result<Instant> ParseFlexibleTime(std::string_view raw) {
  if (raw == "null") return Instant();
  // Only the surrounding quotes go; escapes inside are not decoded, so a text with
  // one never parses.
  if (raw.size() > 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  // With a zone designator, then without (UTC). The forms with a fraction accept
  // exactly what these two accept, so the error is that of the zoned form.
  auto zoned = ParseTimeText(raw, ZoneDesignator::kRequired);
  if (zoned) return zoned;
  if (auto plain = ParseTimeText(raw, ZoneDesignator::kForbidden)) return plain;
  return zoned;
}

Result<std::string> FormatFlexibleTime(const Instant& t) {
  CivilTime c = t.Local();
  // Four digits are all the reader takes for a year, so a longer or negative one could not be read
  // back.
  if (c.year < 0 || c.year > 9999) return Fail("FlexibleTime: year outside of range [0,9999]", ErrorCode::Corrupt);
  int32_t offset = t.offset_seconds();
  // Division drops the part hour on either side of zero, so offsets up to 23:59:59 pass and 24:00
  // does not.
  if (offset / 3600 >= 24 || offset / 3600 <= -24) {
    return Fail("FlexibleTime: timezone hour outside of range [0,23]", ErrorCode::Corrupt);
  }
  std::string out = "\"";
  AppendCivil(out, c);
  // Padding to nine digits keeps the place value before the zeros are trimmed: 500000000 becomes
  // .5 and 5000000 becomes .005. The value is not zero, so trimming stops at a digit and never
  // reaches the point.
  if (c.nanosecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(c.nanosecond));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    out.push_back(offset < 0 ? '-' : '+');
    // Made positive once the sign is out, so that neither part prints a second one. -19800 gives
    // 05 and 330 % 60 = 30, hence -05:30. Leftover seconds are dropped.
    int32_t abs = offset < 0 ? -offset : offset;
    AppendNumber(out, abs / 3600, 2);
    out.push_back(':');
    AppendNumber(out, (abs / 60) % 60, 2);
  }
  out.push_back('"');
  return out;
}

}  // namespace quorvix::api
