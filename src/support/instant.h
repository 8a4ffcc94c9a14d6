#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace quorvix {

// Civil date and time fields, as read on a clock at some offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;
};

// A moment (seconds and nanoseconds since 1970-01-01 UTC) together with the
// zone it was recorded in: a fixed offset east of UTC and a zone name.
// The zero instant is 0001-01-01T00:00:00 UTC, the value of an instant never set.
class Instant {
 public:
  static constexpr int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  Instant() = default;
  // A moment seen at a fixed offset; an empty zone name is the usual case for
  // numeric offsets read from Git signatures.
  static Instant FromUnix(int64_t unix_seconds, int32_t nanoseconds = 0, int32_t offset_seconds = 0,
                          std::string zone_name = "");
  static Instant Utc(int64_t unix_seconds, int32_t nanoseconds = 0) {
    return FromUnix(unix_seconds, nanoseconds, 0, "UTC");
  }
  // The moment whose civil time at the given offset is `civil`.
  static Instant FromCivil(const CivilTime& civil, int32_t offset_seconds, std::string zone_name = "");

  int64_t unix_seconds() const { return seconds_; }
  int32_t nanoseconds() const { return nanos_; }
  int32_t offset_seconds() const { return offset_; }
  const std::string& zone_name() const { return zone_; }

  bool IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }

  // Civil fields on the clock of this instant's own offset.
  CivilTime Local() const;
  // Civil fields in UTC.
  CivilTime InUtc() const;

  // Same moment, same zone: the zone name matters for what is uploaded.
  bool SameAs(const Instant& o) const {
    return seconds_ == o.seconds_ && nanos_ == o.nanos_ && offset_ == o.offset_ && zone_ == o.zone_;
  }

  // Ordering compares moments only, whatever the zones.
  friend bool operator==(const Instant& a, const Instant& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  int64_t seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
  std::string zone_ = "UTC";
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// "YYYY-MM-DD" of the instant's own offset.
std::string FormatDate(const Instant& t);

}  // namespace quorvix
