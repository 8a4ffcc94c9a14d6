/*
 * Converts between Unix seconds and calendar fields. Outward, CivilAt splits the seconds into a
 * day and a time of day, and CivilFromDays turns the day into a date; inward, FromCivil goes
 * through DaysFromCivil and takes the offset off. An instant stores UTC seconds, so the offset
 * matters only at these conversions.
 */
#include "support/instant.h"

#include <cstdio>

namespace quorvix {

namespace {

// Rounds down where C++ division rounds toward zero: -1 by 86400 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

CivilTime CivilAt(int64_t unix_seconds, int32_t nanos, int32_t offset) {
  // Seconds come from commits and may be anywhere in the 64-bit range: split them
  // into days and seconds of the day before the offset is added, so nothing overflows.
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  // For -1, days is 0 and secs -1; this makes it day -1 at 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  secs += offset;
  // At 23:00 with offset 7200, secs is 90000: carry 1 moves to the next day and leaves 3600,
  // 01:00.
  int64_t carry = FloorDiv(secs, 86400);
  days += carry;
  secs -= carry * 86400;
  CivilTime c;
  unsigned m = 1, d = 1;
  CivilFromDays(days, c.year, m, d);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>((secs % 3600) / 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nanos;
  return c;
}

}  // namespace

// Howard Hinnant's algorithms for the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day comes last and January and February count to the year
  // before.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing, which keeps yoe within 0..399: the last doe, 146096,
  // becomes 145999 and gives 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = y + (month <= 2);
}

Instant Instant::FromUnix(int64_t unix_seconds, int32_t nanoseconds, int32_t offset_seconds, std::string zone_name) {
  Instant t;
  t.seconds_ = unix_seconds;
  t.nanos_ = nanoseconds;
  t.offset_ = offset_seconds;
  t.zone_ = std::move(zone_name);
  return t;
}

Instant Instant::FromCivil(const CivilTime& c, int32_t offset_seconds, std::string zone_name) {
  int64_t days = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  int64_t local = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return FromUnix(local - offset_seconds, c.nanosecond, offset_seconds, std::move(zone_name));
}

CivilTime Instant::Local() const { return CivilAt(seconds_, nanos_, offset_); }
CivilTime Instant::InUtc() const { return CivilAt(seconds_, nanos_, 0); }

std::string FormatDate(const Instant& t) {
  CivilTime c = t.Local();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

}  // namespace quorvix
