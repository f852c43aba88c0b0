// Instants with the zone offset they were written in: RFC 3339 reading and writing, the long
// date form, and formatting and parsing with reference-time layouts ("2006-01-02").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::base {

// The layout of RFC 3339 text, in reference-time form.
inline constexpr std::string_view kRfc3339Layout = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRfc3339NanoLayout = "2006-01-02T15:04:05.999999999Z07:00";
// "Monday, January 2, 2006".
inline constexpr std::string_view kLongDateLayout = "Monday, January 2, 2006";

// An instant plus the zone it is shown in. The default value is 1970-01-01T00:00:00Z, the
// fallback for unparseable times.
struct Time {
  int64_t unix_seconds = 0;
  int32_t nanoseconds = 0;     // [0, 1e9)
  int32_t offset_seconds = 0;  // east of UTC
  // Zone abbreviation printed by the "MST" token; "UTC" for UTC, empty for a bare offset
  // (printed as -0700 then).
  std::string zone_name = "UTC";
};

// Broken-down fields of a time in its own zone.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;
  int weekday = 4;   // 0 = Sunday
  int year_day = 1;  // 1..366
};

// The instant for the given fields in the zone `offset_seconds` east of UTC. Fields out of
// range are normalised (month 13 is January of the next year).
Time MakeTime(int64_t year, int month, int day, int hour, int minute, int second,
              int32_t nanosecond, int32_t offset_seconds, std::string zone_name = "");
// The instant from Unix seconds and nanoseconds, in UTC.
Time UnixTime(int64_t seconds, int64_t nanoseconds = 0);
CivilTime Civil(const Time& t);

// The current wall-clock time in the local zone.
Time Now();
Time ToUtc(const Time& t);
Time ToLocal(const Time& t);

int64_t UnixMillis(const Time& t);
// Orders two instants by their whole milliseconds: negative, zero or positive.
int CompareMillis(const Time& a, const Time& b);
// Same instant to the nanosecond, whatever the zones.
bool SameInstant(const Time& a, const Time& b);

// RFC 3339 text: fractional seconds are accepted, lower-case "t" and "z" too. Errors name
// the text, the layout and the part that failed, e.g. `parsing time "x" as
// "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`.
Result<Time> ParseRfc3339(std::string_view text);
// Parses `text` by a reference-time layout.
Result<Time> ParseLayout(std::string_view layout, std::string_view text);

// RFC 3339 without fractional seconds, keeping the offset ("Z" for a zero offset).
std::string FormatRfc3339(const Time& t);
// "Monday, January 2, 2006".
std::string FormatLongDate(const Time& t);
// Formats by a reference-time layout: 2006 06 01 1 Jan January 02 2 _2 002 __2 Mon Monday 15
// 03 3 04 4 05 5 PM pm MST -0700 -07:00 -07 -070000 -07:00:00 Z0700 Z07:00 Z07 .000 .999 and
// the "," forms of the fractions; anything else is copied.
std::string FormatLayout(const Time& t, std::string_view layout);

}  // namespace quolm::base
