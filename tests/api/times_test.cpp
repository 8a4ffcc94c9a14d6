#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/wire.h"

namespace quorvix::api {
namespace {

Instant Utc(int64_t y, int mo, int d, int h, int mi, int s, int32_t nanos = 0) {
  return Instant::FromCivil(CivilTime{y, mo, d, h, mi, s, nanos}, 0, "UTC");
}

TEST(CustomTimeTest, WritesUtcWithoutFractionOrZone) {
  EXPECT_EQ(FormatCustomTime(Instant()), "0001-01-01T00:00:00");
  EXPECT_EQ(FormatCustomTime(Instant::FromCivil({2024, 3, 1, 23, 30, 0, 0}, -2 * 3600)), "2024-03-02T01:30:00");
  EXPECT_EQ(FormatCustomTime(Instant::FromCivil({2024, 1, 1, 10, 0, 0, 750'000'000}, 0)), "2024-01-01T10:00:00");
  EXPECT_EQ(FormatCustomTime(Instant::FromCivil({2024, 1, 1, 0, 30, 0, 0}, 9 * 3600)), "2023-12-31T15:30:00");
}

TEST(CustomTimeTest, ReadsThreeFormsFromAJsonString) {
  struct Case {
    std::string json;
    Instant want;
  };
  const std::vector<Case> ok = {
      {R"("2024-05-01T10:00:00")", Utc(2024, 5, 1, 10, 0, 0)},
      {R"( "2024-05-01T10:00:00Z" )", Utc(2024, 5, 1, 10, 0, 0)},
      {R"("2024-05-01T10:00:00+02:00")", Utc(2024, 5, 1, 8, 0, 0)},
      {R"("2024-05-01T10:00:00.25-01:30")", Utc(2024, 5, 1, 11, 30, 0, 250'000'000)},
      // Escapes are decoded before the forms are tried.
      {R"("2024-05-01T10:00:00\u005a")", Utc(2024, 5, 1, 10, 0, 0)},
  };
  for (const Case& tc : ok) {
    auto t = ParseCustomTimeJson(tc.json);
    ASSERT_TRUE(t.has_value()) << tc.json << ": " << t.error().message();
    EXPECT_EQ(*t, tc.want) << tc.json;
  }
  for (const std::string bad : {"null", "123", R"("")", R"("2024-05-01")", R"("2024-05-01T10:00:00)", "{}"}) {
    EXPECT_FALSE(ParseCustomTimeJson(bad).has_value()) << bad;
  }
}

TEST(FlexibleTimeTest, ReadsEveryForm) {
  struct Case {
    std::string raw;
    Instant want;
    int32_t offset;
  };
  const std::vector<Case> cases = {
      {"null", Instant(), 0},
      {R"("2024-05-01T10:00:00Z")", Utc(2024, 5, 1, 10, 0, 0), 0},
      {R"("2024-05-01T10:00:00")", Utc(2024, 5, 1, 10, 0, 0), 0},
      {R"("2024-05-01T10:00:00.123456")", Utc(2024, 5, 1, 10, 0, 0, 123'456'000), 0},
      {R"("2024-05-01T10:00:00.123456789+02:00")", Utc(2024, 5, 1, 8, 0, 0, 123'456'789), 7200},
      {R"("2024-05-01T10:00:00,5")", Utc(2024, 5, 1, 10, 0, 0, 500'000'000), 0},
      {R"("2024-05-01T10:00:00.1234567899999Z")", Utc(2024, 5, 1, 10, 0, 0, 123'456'789), 0},
      {R"("2024-05-01T10:00:00.1234567")", Utc(2024, 5, 1, 10, 0, 0, 123'456'700), 0},
      {R"("2024-05-01T00:30:00-00:45")", Utc(2024, 5, 1, 1, 15, 0), -2700},
      {R"("2024-05-01T10:00:00+24:00")", Utc(2024, 4, 30, 10, 0, 0), 86400},
      {R"("2024-02-29T23:59:59Z")", Utc(2024, 2, 29, 23, 59, 59), 0},
      {R"("2000-02-29T00:00:00Z")", Utc(2000, 2, 29, 0, 0, 0), 0},
      {R"("0001-01-01T00:00:00Z")", Instant(), 0},
      {"2024-05-01T10:00:00Z", Utc(2024, 5, 1, 10, 0, 0), 0},  // unquoted raw text
  };
  for (const Case& tc : cases) {
    auto t = ParseFlexibleTime(tc.raw);
    ASSERT_TRUE(t.has_value()) << tc.raw << ": " << t.error().message();
    EXPECT_EQ(*t, tc.want) << tc.raw;
    EXPECT_EQ(t->offset_seconds(), tc.offset) << tc.raw;
  }
  EXPECT_TRUE(ParseFlexibleTime("null")->IsZero());
}

TEST(FlexibleTimeTest, Failures) {
  const std::vector<std::string> bad = {
      R"("")",  // the empty string keeps its quotes
      "",
      "12345",
      "true",
      "Null",
      R"("null")",
      R"("2024-05-01T10:00:00\u005a")",  // escapes are not decoded
      R"("2024-05-01T10:00:00Z)",        // one quote only
      R"("2024-05-01 10:00:00Z")",
      R"("2024-05-01t10:00:00Z")",
      R"("2024-05-01T10:00:00z")",
      R"("2024-05-01T10:00Z")",
      R"("2024-5-01T10:00:00Z")",
      R"("2024-05-01T1:00:00Z")",
      R"("2024-05-01T10:00:00.Z")",
      R"("2024-05-01T10:00:00Z ")",
      R"("2024-05-01T10:00:00+0200")",
      R"("2024-05-01T10:00:00+2:00")",
      R"("2024-05-01T10:00:00+02:60")",
      R"("2024-05-01T10:00:00+25:00")",
      R"("2024-13-01T10:00:00Z")",
      R"("2024-00-01T10:00:00Z")",
      R"("2024-04-31T10:00:00Z")",
      R"("2023-02-29T10:00:00Z")",
      R"("1900-02-29T10:00:00Z")",
      R"("2024-05-00T10:00:00Z")",
      R"("2024-05-01T24:00:00Z")",
      R"("2024-05-01T10:60:00Z")",
      R"("2024-05-01T10:00:60Z")",
      R"(" 2024-05-01T10:00:00Z")",
  };
  for (const std::string& raw : bad) {
    auto t = ParseFlexibleTime(raw);
    EXPECT_FALSE(t.has_value()) << raw;
  }
}

TEST(FlexibleTimeTest, ReportsTheErrorOfTheZonedForm) {
  auto t = ParseFlexibleTime(R"("2024-05-01T10:00:00x")");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), R"(parsing time "2024-05-01T10:00:00x" as "2006-01-02T15:04:05.999999999Z07:00": )"
                                 R"(cannot parse "x" as "Z07:00")");
  auto r = ParseFlexibleTime(R"("2024-02-30T10:00:00Z")");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), R"(parsing time "2024-02-30T10:00:00Z": day out of range)");
}

TEST(FlexibleTimeTest, Writes) {
  EXPECT_EQ(FormatFlexibleTime(Instant()).value(), R"("0001-01-01T00:00:00Z")");
  EXPECT_EQ(FormatFlexibleTime(Instant::FromCivil({2024, 5, 1, 10, 0, 0, 120'000'000}, 5 * 3600 + 1800)).value(),
            R"("2024-05-01T10:00:00.12+05:30")");
  EXPECT_EQ(FormatFlexibleTime(Instant::FromCivil({2024, 5, 1, 10, 0, 0, 1}, -3 * 3600)).value(),
            R"("2024-05-01T10:00:00.000000001-03:00")");
  EXPECT_FALSE(FormatFlexibleTime(Instant::FromCivil({10000, 1, 1, 0, 0, 0, 0}, 0)).has_value());
  EXPECT_FALSE(FormatFlexibleTime(Instant::FromCivil({-1, 12, 31, 0, 0, 0, 0}, 0)).has_value());
  EXPECT_TRUE(FormatFlexibleTime(Instant::FromCivil({0, 1, 1, 0, 0, 0, 0}, 0)).has_value());

  // What is written reads back as the same moment and offset.
  Instant t = Instant::FromCivil({2031, 7, 4, 5, 6, 7, 890'000'000}, -(9 * 3600 + 30 * 60));
  auto back = ParseFlexibleTime(FormatFlexibleTime(t).value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  EXPECT_EQ(back->offset_seconds(), t.offset_seconds());
}

}  // namespace
}  // namespace quorvix::api
