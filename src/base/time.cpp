/*
 * Converts instants to calendar fields and back, and writes or reads them by reference-time
 * layouts such as "2006-01-02 15:04:05". An instant is held as Unix seconds plus nanoseconds, and
 * the zone offset and name only say how to show it. Formatting first splits the instant with
 * Civil, then takes the layout apart with NextChunk, writing literal text and one element per
 * round. Parsing walks the layout with the same NextChunk, collects fields in local variables,
 * resolves defaults and ranges after the last element, and hands the result to MakeTime. The
 * calendar arithmetic is plain integer work; only ToLocal, and Now through it, consults the
 * system's time zone.
 */
#include "base/time.h"

#include <time.h>

#include <array>
#include <cstring>

namespace quolm::base {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Indexed from 0, so a calendar month needs month - 1. The short forms are the first three letters
// of these names, both when writing and when reading.
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday is 0, which must agree with the weekday number that Civil computes.
constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is taken to start in March, so January and February belong to the year before and the
  // leap day falls at the year's end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to get the 400-year
  // era rounded down; yoe is then in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: undoes the epoch shift, then peels off the era, the year of the
// era and the March-based month.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The divisions take out the leap days before dividing by 365, so that the last day of a leap
  // year does not spill into the next. For day 0, doe is 135080 and yoe is (135080 - 92 + 3 - 0) /
  // 365 = 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // calendar year; the last term of y adds that year back.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, as it indexes the table directly.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Rounds toward negative infinity where C++ division truncates: FloorDiv(-1, 12) is -1, not 0. The
// remainder a - FloorDiv(a, b) * b is then never negative for a positive b.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The elements of a reference-time layout ("January", "Jan", "1", "01", "Monday", ...).
enum Std {
  // No element left: the chunk's prefix is all the remaining text.
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kLowerPM,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// One step through a layout: literal text, the element after it and the rest. The views point into
// the layout given to NextChunk, so its characters must outlive the chunk. The two frac fields are
// set for fraction elements alone.
struct Chunk {
  std::string_view prefix;
  Std std = kNone;
  std::string_view std_text;
  std::string_view suffix;
  int frac_digits = 0;
  char frac_separator = '.';
};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
// A tail shorter than `what` simply compares unequal, but substr throws when i is past the end, so
// i must be at most s.size().
bool HasAt(std::string_view s, size_t i, std::string_view what) {
  return s.substr(i, what.size()) == what;
}

// Finds the first layout element; what precedes it is literal text.
Chunk NextChunk(std::string_view layout) {
  // Cuts the layout in three at i: the literal before it, `len` bytes of element, and the rest.
  auto make = [&](size_t i, Std std, size_t len) {
    Chunk c;
    c.prefix = layout.substr(0, i);
    c.std = std;
    c.std_text = layout.substr(i, len);
    c.suffix = layout.substr(i + len);
    return c;
  };
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (HasAt(layout, i, "Jan")) {
          // The long name is tested first because it begins with the short one. A short name
          // followed by a lower-case letter stays literal, so "Janet" holds no month.
          if (HasAt(layout, i, "January")) return make(i, kLongMonth, 7);
          if (!StartsWithLower(layout.substr(i + 3))) return make(i, kMonth, 3);
        }
        break;
      case 'M':
        if (HasAt(layout, i, "Mon")) {
          if (HasAt(layout, i, "Monday")) return make(i, kLongWeekDay, 6);
          if (!StartsWithLower(layout.substr(i + 3))) return make(i, kWeekDay, 3);
        }
        if (HasAt(layout, i, "MST")) return make(i, kTZ, 3);
        break;
      case '0':
        // "01" to "06" pick their element by the second digit: "04" gives index 3, the zero-padded
        // minute.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Std kZeroStd[] = {kZeroMonth,  kZeroDay,    kZeroHour12,
                                             kZeroMinute, kZeroSecond, kYear};
          return make(i, kZeroStd[layout[i + 1] - '1'], 2);
        }
        if (HasAt(layout, i, "002")) return make(i, kZeroYearDay, 3);
        break;
      case '1':
        // "15" must be tried before the lone "1", or the hour would be read as a month followed by
        // a literal 5.
        if (HasAt(layout, i, "15")) return make(i, kHour, 2);
        return make(i, kNumMonth, 1);
      case '2':
        // The same order matters here: a "2" that does not begin "2006" is the day.
        if (HasAt(layout, i, "2006")) return make(i, kLongYear, 4);
        return make(i, kDay, 1);
      case '_':
        if (HasAt(layout, i, "_2")) {
          // "_2006" is a literal underscore followed by the year.
          if (HasAt(layout, i + 1, "2006")) return make(i + 1, kLongYear, 4);
          return make(i, kUnderDay, 2);
        }
        if (HasAt(layout, i, "__2")) return make(i, kUnderYearDay, 3);
        break;
      case '3':
        return make(i, kHour12, 1);
      case '4':
        return make(i, kMinute, 1);
      case '5':
        return make(i, kSecond, 1);
      case 'P':
        if (HasAt(layout, i, "PM")) return make(i, kPM, 2);
        break;
      case 'p':
        if (HasAt(layout, i, "pm")) return make(i, kLowerPM, 2);
        break;
      case '-':
        // Longer forms come before their own beginnings: "-0700" tested first would match
        // "-070000" and leave "00" as literal text. The Z forms below keep the same order.
        if (HasAt(layout, i, "-070000")) return make(i, kNumSecondsTz, 7);
        if (HasAt(layout, i, "-07:00:00")) return make(i, kNumColonSecondsTZ, 9);
        if (HasAt(layout, i, "-0700")) return make(i, kNumTZ, 5);
        if (HasAt(layout, i, "-07:00")) return make(i, kNumColonTZ, 6);
        if (HasAt(layout, i, "-07")) return make(i, kNumShortTZ, 3);
        break;
      case 'Z':
        if (HasAt(layout, i, "Z070000")) return make(i, kISO8601SecondsTZ, 7);
        if (HasAt(layout, i, "Z07:00:00")) return make(i, kISO8601ColonSecondsTZ, 9);
        if (HasAt(layout, i, "Z0700")) return make(i, kISO8601TZ, 5);
        if (HasAt(layout, i, "Z07:00")) return make(i, kISO8601ColonTZ, 6);
        if (HasAt(layout, i, "Z07")) return make(i, kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of one repeated digit that ends the number is a fraction.
          if (!IsDigitAt(layout, j)) {
            Chunk c = make(i, ch == '0' ? kFracSecond0 : kFracSecond9, j - i);
            // The run length j - i includes the separator, so ".000" has j - i = 4 and three
            // digits.
            c.frac_digits = static_cast<int>(j - i - 1);
            c.frac_separator = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  Chunk c;
  c.prefix = layout;
  return c;
}

// `width` counts digits without the sign, so -5 at width 2 gives "-05". Longer numbers are not
// cut.
void AppendInt(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

void AppendFraction(std::string& out, int32_t nanos, const Chunk& c) {
  // Room for nine digits and the terminating zero, which holds as long as nanos is within 0 to
  // 999999999.
  char digits[10];
  std::snprintf(digits, sizeof(digits), "%09d", nanos);
  // Digits beyond the requested count are cut, not rounded, and a layout asking for more than nine
  // gets nine.
  int n = c.frac_digits > 9 ? 9 : c.frac_digits;
  // The 9 form drops trailing zeros: 120000000 under ".999" gives ".12", while ".000" gives
  // ".120". With nothing left the separator is dropped too.
  if (c.std == kFracSecond9) {
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n == 0) return;
  }
  out += c.frac_separator;
  out.append(digits, n);
}

void AppendOffset(std::string& out, Std std, int32_t offset) {
  bool iso = std == kISO8601TZ || std == kISO8601ColonTZ || std == kISO8601SecondsTZ ||
             std == kISO8601ShortTZ || std == kISO8601ColonSecondsTZ;
  // Only the Z forms write "Z" for a zero offset; the numeric ones write "+0000" and the like.
  if (offset == 0 && iso) {
    out += 'Z';
    return;
  }
  // Whole minutes, split into hours and minutes below: 19800 seconds is 330 minutes, written
  // "+05:30" in the colon form.
  int32_t zone = offset / 60;
  int32_t abs_offset = offset;
  if (zone < 0) {
    out += '-';
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    out += '+';
  }
  AppendInt(out, zone / 60, 2);
  bool colon = std == kISO8601ColonTZ || std == kNumColonTZ || std == kISO8601ColonSecondsTZ ||
               std == kNumColonSecondsTZ;
  if (colon) out += ':';
  // The short forms show the hour alone, so the minutes of an offset such as +05:30 are lost in
  // them.
  if (std != kNumShortTZ && std != kISO8601ShortTZ) AppendInt(out, zone % 60, 2);
  if (std == kISO8601SecondsTZ || std == kNumSecondsTz || std == kNumColonSecondsTZ ||
      std == kISO8601ColonSecondsTZ) {
    if (colon) out += ':';
    AppendInt(out, abs_offset % 60, 2);
  }
}

// The quoting of time texts in parse errors: in double quotes, with bytes outside printable
// ASCII as \xNN.
std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up stay positive; c >> 4 then indexes kHex within 0
  // to 15.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Quotes the whole value and layout as well as the element that failed and the text it was tried
// against.
Error ParseError(std::string_view layout, std::string_view value, std::string_view layout_elem,
                 std::string_view value_elem) {
  return Error::New("parsing time " + TimeQuote(value) + " as " + TimeQuote(layout) +
                    ": cannot parse " + TimeQuote(value_elem) + " as " + TimeQuote(layout_elem));
}

// The message follows the quoted value directly, so callers begin it with ": ".
Error ParseMessageError(std::string_view value, std::string_view message) {
  return Error::New("parsing time " + TimeQuote(value) + std::string(message));
}

// A number of one or two digits; `fixed` demands two.
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // On failure neither s nor out changes. Of "123" the first two digits are taken; "7:" gives 7,
  // or fails when `fixed` is set.
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// The year-day variant of GetNum: reads up to three digits, and `fixed` demands all three. On
// failure s and out are left alone.
bool GetNum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && IsDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

// A decimal integer: an optional sign, then only digits.
bool Atoi(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Checked before multiplying so that v * 10 + 9 still fits. The bound ignores the actual
    // digit, so the few values from 9223372036854775800 up are refused as well.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (c - '0');
  }
  out = neg ? -v : v;
  return true;
}

// Matches a name at the start of s without regard to ASCII case and removes it. `out` is the index
// from 0, and on failure both s and out stay as they were. In the short form "January" matches
// "Jan" and leaves "uary" for the next literal to reject.
bool LookupName(std::string_view& s, bool long_form, bool months, int& out) {
  const int count = months ? 12 : 7;
  for (int i = 0; i < count; ++i) {
    std::string_view name = months ? kMonthNames[i] : kDayNames[i];
    if (!long_form) name = name.substr(0, 3);
    if (s.size() < name.size()) continue;
    bool match = true;
    for (size_t k = 0; k < name.size(); ++k) {
      char a = s[k], b = name[k];
      if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
      if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
      if (a != b) {
        match = false;
        break;
      }
    }
    if (match) {
      out = i;
      s.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// Skips the literal `prefix`; a space in it matches any run of spaces. Leaves `value` at the
// mismatch on failure.
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A layout space needs at least one space in the value, except at the value's end, where it
      // matches nothing.
      if (!value.empty() && value[0] != ' ') return false;
      while (!prefix.empty() && prefix[0] == ' ') prefix.remove_prefix(1);
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

}  // namespace

Time MakeTime(int64_t year, int month, int day, int hour, int minute, int second,
              int32_t nanosecond, int32_t offset_seconds, std::string zone_name) {
  // Months outside 1 to 12 carry into the year: month 13 of 2023 becomes January 2024, and month 0
  // becomes December of the year before.
  int64_t m = month - 1;
  year += FloorDiv(m, 12);
  m -= FloorDiv(m, 12) * 12;
  // Counting from the first of the month lets any day carry over: 32 January is 1 February. Hours,
  // minutes and seconds carry in the same way through the sum below.
  int64_t days = DaysFromCivil(year, static_cast<int>(m + 1), 1) + (day - 1);
  int64_t secs = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  int64_t ns = nanosecond;
  // Brings the nanoseconds into 0 to 999999999, borrowing from the seconds when negative: -1
  // becomes 999999999 with one second less.
  secs += FloorDiv(ns, 1000000000);
  ns -= FloorDiv(ns, 1000000000) * 1000000000;
  Time t;
  // The fields are local time at the given offset, so subtracting it yields UTC: 05:30 at offset
  // 19800 is 00:00 UTC.
  t.unix_seconds = secs - offset_seconds;
  t.nanoseconds = static_cast<int32_t>(ns);
  t.offset_seconds = offset_seconds;
  t.zone_name = std::move(zone_name);
  return t;
}

// Normalizes nanoseconds of any size or sign, so (0, -1) is stored as second -1 with 999999999
// nanoseconds. Zone fields keep their defaults.
Time UnixTime(int64_t seconds, int64_t nanoseconds) {
  seconds += FloorDiv(nanoseconds, 1000000000);
  nanoseconds -= FloorDiv(nanoseconds, 1000000000) * 1000000000;
  Time t;
  t.unix_seconds = seconds;
  t.nanoseconds = static_cast<int32_t>(nanoseconds);
  return t;
}

CivilTime Civil(const Time& t) {
  int64_t local = 0;
  // When adding the offset would overflow, the fields are computed in UTC instead.
  if (__builtin_add_overflow(t.unix_seconds, int64_t{t.offset_seconds}, &local)) {
    local = t.unix_seconds;
  }
  // Floor division without forming days * 86400, which can overflow at the extremes.
  int64_t days = local / kSecondsPerDay;
  int64_t rem = local % kSecondsPerDay;
  // Second -1 gives day 0 and remainder -1, corrected here to day -1 and 86399, which is
  // 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  CivilTime c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = t.nanoseconds;
  // days % 7 lies in -6 to 6, so adding 11 keeps the sum positive before the second remainder. Day
  // 0 gives 11 % 7 = 4, Thursday when Sunday is 0.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Counted from 1, so 1 January is day 1.
  c.year_day = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

Time Now() {
  timespec ts{};
  // This is the settable wall clock, so a later call can return an earlier time; do not measure
  // durations with it.
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToLocal(UnixTime(ts.tv_sec, ts.tv_nsec));
}

// The instant stays the same; only the way it is shown changes.
Time ToUtc(const Time& t) {
  Time u = t;
  u.offset_seconds = 0;
  u.zone_name = "UTC";
  return u;
}

Time ToLocal(const Time& t) {
  time_t secs = static_cast<time_t>(t.unix_seconds);
  tm local{};
  Time l = t;
  // The offset is looked up for this very instant, so it follows daylight saving. localtime_r
  // fails when the year does not fit its fields, and the time is then shown in UTC.
  if (localtime_r(&secs, &local) == nullptr) return ToUtc(t);
  l.offset_seconds = static_cast<int32_t>(local.tm_gmtoff);
  l.zone_name = local.tm_zone != nullptr ? local.tm_zone : "";
  return l;
}

int64_t UnixMillis(const Time& t) {
  int64_t ms = 0;
  // Saturate instead of wrapping for instants beyond the millisecond range.
  if (__builtin_mul_overflow(t.unix_seconds, int64_t{1000}, &ms)) {
    return t.unix_seconds < 0 ? INT64_MIN : INT64_MAX;
  }
  // With nanoseconds never negative this addition can only overflow upward. It also makes the
  // result round down: second -1 with 999000000 nanoseconds is -1000 + 999 = -1.
  if (__builtin_add_overflow(ms, int64_t{t.nanoseconds / 1000000}, &ms)) return INT64_MAX;
  return ms;
}

// Times within the same millisecond compare equal, as do instants saturated at the same end of the
// range. Zones play no part.
int CompareMillis(const Time& a, const Time& b) {
  int64_t x = UnixMillis(a), y = UnixMillis(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares the full nanosecond precision and ignores offset and zone name. Both times must have
// their nanoseconds normalized, as MakeTime and UnixTime leave them.
bool SameInstant(const Time& a, const Time& b) {
  return a.unix_seconds == b.unix_seconds && a.nanoseconds == b.nanoseconds;
}

std::string FormatLayout(const Time& t, std::string_view layout) {
  CivilTime c = Civil(t);
  std::string out;
  out.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk chunk = NextChunk(layout);
    // The prefix is written before the test for kNone, because the last chunk carries the layout's
    // closing literal text there.
    out.append(chunk.prefix);
    if (chunk.std == kNone) break;
    layout = chunk.suffix;
    switch (chunk.std) {
      case kYear:
        // The sign is dropped before the remainder: 2024 gives "24" and 2005 gives "05".
        AppendInt(out, (c.year < 0 ? -c.year : c.year) % 100, 2);
        break;
      case kLongYear:
        AppendInt(out, c.year, 4);
        break;
      case kMonth:
        out.append(kMonthNames[c.month - 1], 3);
        break;
      case kLongMonth:
        out += kMonthNames[c.month - 1];
        break;
      case kNumMonth:
        AppendInt(out, c.month, 0);
        break;
      case kZeroMonth:
        AppendInt(out, c.month, 2);
        break;
      case kWeekDay:
        out.append(kDayNames[c.weekday], 3);
        break;
      case kLongWeekDay:
        out += kDayNames[c.weekday];
        break;
      case kDay:
        AppendInt(out, c.day, 0);
        break;
      case kUnderDay:
        if (c.day < 10) out += ' ';
        AppendInt(out, c.day, 0);
        break;
      case kZeroDay:
        AppendInt(out, c.day, 2);
        break;
      case kUnderYearDay:
        // Two separate tests pad to three columns: day 7 gets two spaces and day 42 gets one.
        if (c.year_day < 100) out += ' ';
        if (c.year_day < 10) out += ' ';
        AppendInt(out, c.year_day, 0);
        break;
      case kZeroYearDay:
        AppendInt(out, c.year_day, 3);
        break;
      case kHour:
        AppendInt(out, c.hour, 2);
        break;
      case kHour12:
      case kZeroHour12: {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        int hr = c.hour % 12;
        if (hr == 0) hr = 12;
        AppendInt(out, hr, chunk.std == kZeroHour12 ? 2 : 0);
        break;
      }
      case kMinute:
        AppendInt(out, c.minute, 0);
        break;
      case kZeroMinute:
        AppendInt(out, c.minute, 2);
        break;
      case kSecond:
        AppendInt(out, c.second, 0);
        break;
      case kZeroSecond:
        AppendInt(out, c.second, 2);
        break;
      case kPM:
        out += c.hour >= 12 ? "PM" : "AM";
        break;
      case kLowerPM:
        out += c.hour >= 12 ? "pm" : "am";
        break;
      case kTZ:
        if (!t.zone_name.empty()) {
          out += t.zone_name;
        } else {
          // Without a zone name the numeric offset stands in, such as "+0530".
          AppendOffset(out, kNumTZ, t.offset_seconds);
        }
        break;
      case kFracSecond0:
      case kFracSecond9:
        AppendFraction(out, c.nanosecond, chunk);
        break;
      default:
        // The remaining elements are the zone offsets. A new element of another kind needs its own
        // case, or it would be written as an offset.
        AppendOffset(out, chunk.std, t.offset_seconds);
        break;
    }
  }
  return out;
}

std::string FormatRfc3339(const Time& t) { return FormatLayout(t, kRfc3339Layout); }

std::string FormatLongDate(const Time& t) { return FormatLayout(t, kLongDateLayout); }

Result<Time> ParseLayout(std::string_view layout, std::string_view text) {
  // `layout` shrinks as elements are consumed, so the full text is kept for error messages.
  const std::string_view full_layout = layout;
  std::string_view value = text;
  int64_t year = 1;
  // -1 marks a date field the text did not give; the defaults are filled in after the loop, when
  // it is known which ones were read.
  int month = -1, day = -1, year_day = -1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  bool pm_set = false, am_set = false;
  bool have_offset = false, is_utc = false;
  int32_t offset = 0;
  std::string zone_name;

  for (;;) {
    Chunk chunk = NextChunk(layout);
    if (!Skip(value, chunk.prefix)) return ParseError(full_layout, text, chunk.prefix, value);
    if (chunk.std == kNone) {
      if (!value.empty()) {
        return ParseMessageError(text, ": extra text: " + TimeQuote(value));
      }
      break;
    }
    layout = chunk.suffix;
    // Elements consume `value` even when they go on to fail, so the error message quotes this
    // earlier position.
    const std::string_view hold = value;
    const char* range_error = nullptr;
    bool ok = true;
    switch (chunk.std) {
      case kYear: {
        int y = 0;
        ok = value.size() >= 2 && GetNum(value, true, y);
        // Two-digit years run from 1969 to 2068: "69" is 1969 and "68" is 2068.
        if (ok) year = y >= 69 ? y + 1900 : y + 2000;
        break;
      }
      case kLongYear:
        if (value.size() < 4) {
          ok = false;
          break;
        }
        // Takes exactly four characters, so "20240102" under "20060102" reads 2024 and leaves
        // "0102" for the month and day.
        ok = Atoi(value.substr(0, 4), year);
        value.remove_prefix(4);
        break;
      case kMonth:
      case kLongMonth:
        ok = LookupName(value, chunk.std == kLongMonth, true, month);
        // LookupName counts from 0. After a failed lookup the value is meaningless, but the error
        // return comes before any use.
        month += 1;
        break;
      case kNumMonth:
      case kZeroMonth:
        ok = GetNum(value, chunk.std == kZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) range_error = "month";
        break;
      case kWeekDay:
      case kLongWeekDay: {
        int ignored = 0;
        // The weekday must be a known name, but it is not compared with the date.
        ok = LookupName(value, chunk.std == kLongWeekDay, false, ignored);
        break;
      }
      case kDay:
      case kUnderDay:
      case kZeroDay:
        if (chunk.std == kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        // The day's range depends on month and year, which may come later in the text, so it is
        // checked after the loop.
        ok = GetNum(value, chunk.std == kZeroDay, day);
        break;
      case kUnderYearDay:
      case kZeroYearDay:
        for (int i = 0; i < 2 && chunk.std == kUnderYearDay && !value.empty() && value[0] == ' ';
             ++i) {
          value.remove_prefix(1);
        }
        ok = GetNum3(value, chunk.std == kZeroYearDay, year_day);
        break;
      case kHour:
        // One digit is enough here, although formatting this element writes two.
        ok = GetNum(value, false, hour);
        if (ok && hour >= 24) range_error = "hour";
        break;
      case kHour12:
      case kZeroHour12:
        ok = GetNum(value, chunk.std == kZeroHour12, hour);
        if (ok && hour > 12) range_error = "hour";
        break;
      case kMinute:
      case kZeroMinute:
        ok = GetNum(value, chunk.std == kZeroMinute, minute);
        if (ok && minute >= 60) range_error = "minute";
        break;
      case kSecond:
      case kZeroSecond:
        ok = GetNum(value, chunk.std == kZeroSecond, second);
        if (!ok) break;
        if (second >= 60) {
          range_error = "second";
          break;
        }
        // A fraction the layout does not mention is read anyway, unless one follows.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          Chunk next = NextChunk(layout);
          // The layout has its own fraction element next, which must find the digits still in
          // place.
          if (next.std == kFracSecond0 || next.std == kFracSecond9) break;
          size_t n = 2;
          while (IsDigitAt(value, n)) ++n;
          int64_t ns = 0;
          // n counts the separator, so ".25" has n = 3 and two digits. 25 is then scaled seven
          // times by ten to 250000000 nanoseconds. Digits past the ninth are skipped.
          size_t digits = n > 10 ? 9 : n - 1;
          Atoi(value.substr(1, digits), ns);
          for (size_t i = digits; i < 9; ++i) ns *= 10;
          nanos = static_cast<int32_t>(ns);
          value.remove_prefix(n);
        }
        break;
      case kPM:
      case kLowerPM: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        const bool upper = chunk.std == kPM;
        // Case must match the layout's element. Only a flag is set, since the hour may not have
        // been read yet.
        if (p == (upper ? "PM" : "pm")) {
          pm_set = true;
        } else if (p == (upper ? "AM" : "am")) {
          am_set = true;
        } else {
          ok = false;
        }
        if (ok) value.remove_prefix(2);
        break;
      }
      case kTZ:
        if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
          is_utc = true;
          value.remove_prefix(3);
          break;
        } else {
          size_t n = 0;
          while (n < value.size() && n < 5 && value[n] >= 'A' && value[n] <= 'Z') ++n;
          // An abbreviation is three to five capital letters; a longer run is cut after five and
          // the rest is left for the next literal.
          if (n < 3) {
            ok = false;
            break;
          }
          zone_name = std::string(value.substr(0, n));
          value.remove_prefix(n);
        }
        break;
      case kFracSecond0: {
        // The separator plus as many digits as the layout shows; a point or a comma is accepted
        // whichever the layout uses.
        size_t n = 1 + static_cast<size_t>(chunk.frac_digits);
        if (value.size() < n || (value[0] != '.' && value[0] != ',')) {
          ok = false;
          break;
        }
        int64_t ns = 0;
        size_t digits = n - 1 > 9 ? 9 : n - 1;
        // Atoi accepts a leading sign, so the first character is checked to be a digit; ".+12"
        // fails.
        ok = Atoi(value.substr(1, digits), ns) && IsDigitAt(value, 1);
        if (!ok) break;
        for (size_t i = digits; i < 9; ++i) ns *= 10;
        nanos = static_cast<int32_t>(ns);
        value.remove_prefix(n);
        break;
      }
      case kFracSecond9: {
        // The number of nines in the layout does not limit what is read: ".9" also accepts ".123".
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) {
          break;  // the fraction is optional
        }
        size_t n = 1;
        while (IsDigitAt(value, n)) ++n;
        // Digits past the ninth are read and dropped.
        size_t digits = n - 1 > 9 ? 9 : n - 1;
        int64_t ns = 0;
        Atoi(value.substr(1, digits), ns);
        for (size_t i = digits; i < 9; ++i) ns *= 10;
        nanos = static_cast<int32_t>(ns);
        value.remove_prefix(n);
        break;
      }
      default: {
        // Numeric zone offsets, with "Z" for UTC in the ISO 8601 forms.
        Std s = chunk.std;
        bool iso = s == kISO8601TZ || s == kISO8601ColonTZ || s == kISO8601SecondsTZ ||
                   s == kISO8601ShortTZ || s == kISO8601ColonSecondsTZ;
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          is_utc = true;
          break;
        }
        // Forms without seconds keep "00", so the common conversion below works for them too.
        std::string_view sign, hh, mm, ss = "00";
        if (s == kISO8601ColonTZ || s == kNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (s == kNumShortTZ || s == kISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (s == kISO8601ColonSecondsTZ || s == kNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2),
          ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (s == kISO8601SecondsTZ || s == kNumSecondsTz) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2),
          ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int h = 0, m = 0, sec = 0;
        // Demands two digits for each part, which also rejects signs or spaces inside the offset.
        ok = GetNum(hh, true, h) && GetNum(mm, true, m) && GetNum(ss, true, sec);
        if (!ok) break;
        // Offsets of 24 hours or 60 minutes are written in the wild, so they are accepted.
        if (h > 24) range_error = "time zone offset hour";
        if (m > 60) range_error = "time zone offset minute";
        if (sec > 60) range_error = "time zone offset second";
        // In seconds: "-03:30" gives (3 * 60 + 30) * 60 = 12600, negated just below.
        offset = (h * 60 + m) * 60 + sec;
        if (sign == "-") {
          offset = -offset;
        } else if (sign != "+") {
          ok = false;
        }
        have_offset = true;
        break;
      }
    }
    // Tested before `ok`, so a number that was read but is too large is reported as out of range
    // rather than as unparsable.
    if (range_error != nullptr) {
      return ParseMessageError(text, std::string(": ") + range_error + " out of range");
    }
    if (!ok) return ParseError(full_layout, text, chunk.std_text, hold);
  }

  // Noon and midnight are the special cases: 12 PM stays 12 and 12 AM becomes 0, while 3 PM
  // becomes 15.
  if (pm_set && hour < 12) hour += 12;
  if (am_set && hour == 12) hour = 0;
  // Done after the loop because the year, which decides between 365 and 366 days, may follow the
  // year day in the text.
  if (year_day >= 0) {
    if (year_day < 1 || year_day > (IsLeap(year) ? 366 : 365)) {
      return ParseMessageError(text, ": day-of-year out of range");
    }
    if (month < 0) {
      // Takes off whole months until the rest fits: day 60 of 2024 leaves 29 after January, so 29
      // February; in 2023 it goes on to 1 March.
      int m = 1;
      int d = year_day;
      while (d > DaysIn(m, year)) d -= DaysIn(m++, year);
      month = m;
      day = d;
    }
  }
  // Fields not given default to the first, and the year to 1, so a layout with only a clock time
  // yields a time on 1 January of year 1.
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  // MakeTime would carry 30 February over into March, so impossible dates must be refused here.
  if (day < 1 || day > DaysIn(month, year)) return ParseMessageError(text, ": day out of range");

  // A "Z" or "UTC" in the text takes precedence over a numeric offset or another abbreviation.
  if (is_utc) return MakeTime(year, month, day, hour, minute, second, nanos, 0, "UTC");
  if (have_offset) {
    return MakeTime(year, month, day, hour, minute, second, nanos, offset, std::move(zone_name));
  }
  // A zone abbreviation alone gives no offset: the time is read as UTC under that name.
  if (!zone_name.empty()) {
    return MakeTime(year, month, day, hour, minute, second, nanos, 0, std::move(zone_name));
  }
  return MakeTime(year, month, day, hour, minute, second, nanos, 0, "UTC");
}

Result<Time> ParseRfc3339(std::string_view text) {
  // RFC 3339 allows lower-case "t" and "z"; the layout parser matches letters exactly.
  if (text.size() > 10 && (text[10] == 't' || text.back() == 'z')) {
    std::string upper(text);
    // Index 10 is the separator right after a ten-character date such as "2006-01-02"; the size
    // test above makes the access valid.
    if (upper[10] == 't') upper[10] = 'T';
    if (upper.back() == 'z') upper.back() = 'Z';
    Result<Time> t = ParseLayout(kRfc3339Layout, upper);
    // On failure the original text is parsed again, so the error message quotes what the caller
    // passed rather than the upper-cased copy.
    if (t.ok()) return t;
  }
  return ParseLayout(kRfc3339Layout, text);
}

}  // namespace quolm::base
