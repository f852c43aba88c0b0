#include "base/time.h"

#include <gtest/gtest.h>

namespace quolm::base {
namespace {

Time MustParse(std::string_view text) {
  Result<Time> t = ParseRfc3339(text);
  EXPECT_TRUE(t.ok()) << text << ": " << t.error().message();
  return t.ok() ? *t : Time{};
}

TEST(Time, Rfc3339RoundTripKeepsOffset) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"2026-07-30T13:00:00-07:00", "2026-07-30T13:00:00-07:00"},
      {"2024-02-29T23:59:59+05:30", "2024-02-29T23:59:59+05:30"},
      {"2024-01-15T10:00:00Z", "2024-01-15T10:00:00Z"},
      {"2024-01-15T10:00:00+00:00", "2024-01-15T10:00:00Z"},
      {"2024-01-15t10:00:00z", "2024-01-15T10:00:00Z"},
      {"2024-01-15T10:00:00.123456789Z", "2024-01-15T10:00:00Z"},
      {"2024-01-15T10:00:00,5+01:00", "2024-01-15T10:00:00+01:00"},
      {"2024-01-15T9:00:00Z", "2024-01-15T09:00:00Z"},  // a one-digit hour is read
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1900-03-01T00:00:00Z", "1900-03-01T00:00:00Z"},
      {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59-23:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRfc3339(MustParse(c.in)), c.want) << c.in;
  }
  EXPECT_EQ(MustParse("1900-03-01T00:00:00Z").unix_seconds, -2203891200);
  EXPECT_EQ(MustParse("2024-01-15T10:00:00.123456789Z").nanoseconds, 123456789);
  EXPECT_EQ(MustParse("2024-01-15T10:00:00.1234567891Z").nanoseconds, 123456789);
}

TEST(Time, ParseErrorsNameTheTextLayoutAndPart) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": )";
  const Case cases[] = {
      {"not a date", R"(cannot parse "not a date" as "2006")"},
      {"", R"(cannot parse "" as "2006")"},
      {"2024-01-15", R"(cannot parse "" as "T")"},
      {"2024-01-15 10:00:00Z", R"(cannot parse " 10:00:00Z" as "T")"},
      {"2024-1-15T10:00:00Z", R"(cannot parse "1-15T10:00:00Z" as "01")"},
      {"2024-01-15T10:00:00", R"(cannot parse "" as "Z07:00")"},
      {"2024-01-15T10:00:00+01", R"(cannot parse "+01" as "Z07:00")"},
      {"2024-01-15T10:00:00+0100", R"(cannot parse "+0100" as "Z07:00")"},
      {"2024-01-15T10:00:00*01:00", R"(cannot parse "*01:00" as "Z07:00")"},
      {"2024-01-15T10:0:00Z", R"(cannot parse "0:00Z" as "04")"},
  };
  for (const auto& c : cases) {
    Result<Time> t = ParseRfc3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    EXPECT_EQ(t.error().message(), "parsing time \"" + std::string(c.in) + "\"" + as + c.want);
  }
  const Case messages[] = {
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-01-15T24:00:00Z", R"(parsing time "2024-01-15T24:00:00Z": hour out of range)"},
      {"2024-01-15T10:60:00Z", R"(parsing time "2024-01-15T10:60:00Z": minute out of range)"},
      {"2024-01-15T10:00:60Z", R"(parsing time "2024-01-15T10:00:60Z": second out of range)"},
      {"2024-01-15T10:00:00+25:00",
       R"(parsing time "2024-01-15T10:00:00+25:00": time zone offset hour out of range)"},
      {"2024-01-15T10:00:00Z x", R"(parsing time "2024-01-15T10:00:00Z x": extra text: " x")"},
      {"2024-01-15T10:00:00Z\xc3\xa9",
       R"(parsing time "2024-01-15T10:00:00Z\xc3\xa9": extra text: "\xc3\xa9")"},
  };
  for (const auto& c : messages) {
    Result<Time> t = ParseRfc3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    EXPECT_EQ(t.error().message(), c.want);
  }
}

TEST(Time, FormatLayoutTokens) {
  const Time ref = MustParse("2006-01-02T15:04:05.123456789-07:00");
  struct Case {
    const char* layout;
    const char* want;
  };
  const Case ref_cases[] = {
      {"2006 06 01 1 Jan January 02 2 _2 Mon Monday",
       "2006 06 01 1 Jan January 02 2  2 Mon Monday"},
      {"15 03 3 04 4 05 5 PM pm", "15 03 3 04 4 05 5 PM pm"},
      {"MST -0700 -07:00 -07 Z0700 Z07:00 Z07", "-0700 -0700 -07:00 -07 -0700 -07:00 -07"},
      {"-070000 -07:00:00 Z07:00:00", "-070000 -07:00:00 -07:00:00"},
      {".000 .999 ,000000 .999999999 .0", ".123 .123 ,123456 .123456789 .1"},
      {"Janet Mondays 002 __2", "Janet Mondays 002   2"},
      {"2006-01-02", "2006-01-02"},
      {"literal text", "literal text"},
      {"", ""},
  };
  for (const auto& c : ref_cases) {
    EXPECT_EQ(FormatLayout(ref, c.layout), c.want) << c.layout;
  }
  const Time t = MustParse("2024-03-05T00:07:08Z");
  const Case cases[] = {
      {"1/2/06 3:04PM", "3/5/24 12:07AM"},
      {"_2 002 __2 Mon", " 5 065  65 Tue"},
      {"MST Z07:00 -07:00 .999", "UTC Z +00:00 "},
      {"2006/01/02/15", "2024/03/05/00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLayout(t, c.layout), c.want) << c.layout;
  }
  EXPECT_EQ(FormatLongDate(MustParse("2006-01-02T15:04:05Z")), "Monday, January 2, 2006");
  EXPECT_EQ(FormatLongDate(MustParse("2024-02-29T23:30:00-02:00")), "Thursday, February 29, 2024");
}

TEST(Time, ConversionsAndMillisecondComparison) {
  const Time release = MustParse("2026-07-30T13:00:00-07:00");
  EXPECT_EQ(UnixMillis(release), 1785441600000);
  EXPECT_EQ(FormatRfc3339(ToUtc(release)), "2026-07-30T20:00:00Z");
  EXPECT_EQ(CompareMillis(release, MustParse("2026-07-30T20:00:00Z")), 0);
  EXPECT_EQ(
      CompareMillis(MustParse("2024-01-01T00:00:00.0001Z"), MustParse("2024-01-01T00:00:00.0009Z")),
      0);
  EXPECT_LT(
      CompareMillis(MustParse("2024-01-01T00:00:00.001Z"), MustParse("2024-01-01T00:00:00.002Z")),
      0);
  EXPECT_GT(CompareMillis(release, Time{}), 0);
  EXPECT_EQ(FormatRfc3339(Time{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRfc3339(UnixTime(-1, 500000000)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRfc3339(MakeTime(2024, 13, 1, 0, 0, 0, 0, 3600)), "2025-01-01T00:00:00+01:00");

  Time far = UnixTime(INT64_MAX);
  EXPECT_EQ(UnixMillis(far), INT64_MAX);
  EXPECT_FALSE(FormatRfc3339(far).empty());
  EXPECT_LT(CompareMillis(UnixTime(INT64_MIN), Time{}), 0);
  EXPECT_FALSE(FormatRfc3339(UnixTime(INT64_MIN)).empty());

  const Time now = Now();
  EXPECT_TRUE(SameInstant(now, ToUtc(now)));
  EXPECT_TRUE(ParseRfc3339(FormatRfc3339(now)).ok());
}

TEST(Time, ParseLayoutForOtherLayouts) {
  Result<Time> t = ParseLayout("2006-01-02", "2024-03-05");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatRfc3339(*t), "2024-03-05T00:00:00Z");
  t = ParseLayout("Jan _2 3:04PM 2006", "mar  5 9:07PM 2024");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(FormatRfc3339(*t), "2024-03-05T21:07:00Z");
  t = ParseLayout("2006-01-02", "2024-03-05x");
  EXPECT_EQ(t.error().message(), R"(parsing time "2024-03-05x": extra text: "x")");
}

}  // namespace
}  // namespace quolm::base
