#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quolm::base {
namespace {

TEST(Quote, EscapesControlsInvalidBytesAndNonPrintables) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},   // emoji: symbol, printable
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},           // a real U+FFFD is printable
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space: Zs
      {"\xc2\xad", R"("\u00ad")"},                    // soft hyphen: Cf
      {"\xe2\x80\xa8", R"("\u2028")"},                // line separator
      {"\xc2\x85", R"("\u0085")"},                    // C1 control
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // language tag: Cf
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},        // unassigned
      {"a\xffz", R"("a\xffz")"},                      // invalid byte
      {"\xe6\x97", R"("\xe6\x97")"},                  // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xcc\x81", "\"\xcc\x81\""},                   // combining mark alone
  };
  // The expected text labels a failure, because it is printable where the input may not be.
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.want;
  }
  // The appending form keeps the existing content and adds the quotes itself.
  std::string out = "x=";
  AppendQuoted(out, "y");
  EXPECT_EQ(out, R"(x="y")");
}

// Prints the fewest digits that read back as the same number. Plain notation holds from 0.0001 up
// to below 1e6, and outside it an exponent of at least two digits is used: 999999 stays, 1e6
// becomes "1e+06". Negative zero keeps its sign.
TEST(FormatFloat, DefaultTextFormOfNumbers) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100000, "100000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456.7, "123456.7"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {3.0, "3"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
  }
  std::string out = "v=";
  AppendFloat(out, 2.5);
  EXPECT_EQ(out, "v=2.5");
}

// The shortest digits depend on the precision of the type.
TEST(FormatFloat, Float32UsesItsOwnShortestDigits) {
  EXPECT_EQ(FormatFloat32(0.1f), "0.1");
  EXPECT_EQ(FormatFloat32(16777216.0f), "1.6777216e+07");
  EXPECT_EQ(FormatFloat32(3.4028235e38f), "3.4028235e+38");
  // Widened to double, 0.1f is no longer the double nearest to 0.1, so many more digits are needed
  // to identify it.
  EXPECT_EQ(FormatFloat(static_cast<double>(0.1f)), "0.10000000149011612");
}

// The width is a minimum: longer text comes back whole, as "12345" does for width 3.
TEST(Pad, CountsCodePointsAndNeverCuts) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadLeft("ab", 4), "  ab");
  // Five bytes but three code points, so one space is added to reach 4.
  EXPECT_EQ(PadRight("\xc3\xa9t\xc3\xa9", 4), "\xc3\xa9t\xc3\xa9 ");
  EXPECT_EQ(PadLeft("12345", 3), "12345");
  EXPECT_EQ(PadRight("", 2), "  ");
  // The invalid byte counts as one: "a", one three-byte character and 0xFF make 3.
  EXPECT_EQ(CodePointCount("a\xe6\x97\xa5\xff"), 3u);
}

// The whole input must be a number: no spaces, prefixes, separators or trailing text. Leading
// zeros are fine and do not mean octal. Both ends of the 64-bit range parse, and one step beyond
// either gives no value instead of wrapping round.
TEST(ParseInt, StrictDecimalWithOptionalSign) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+2", 2},
      {"-17", -17},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"12px", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"--1", std::nullopt},
      {"1_000", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt(c.in), c.want) << c.in;
  }
}

// DecodeRune returns the code point at an offset and sets the length it occupies.
TEST(Utf8, DecodeEncodeAndValidate) {
  size_t len = 0;
  EXPECT_EQ(DecodeRune("\xe6\x97\xa5", 0, len), 0x65e5);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(DecodeRune("a\xf0\x9f\x98\x80", 1, len), 0x1f600);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(DecodeRune("\xe6\x97", 0, len), -1);
  // A broken sequence reports length 1, so a caller can step over one byte and go on.
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(DecodeRune("", 0, len), -1);

  std::string out;
  // The last three values are a surrogate, one above U+10FFFF and a negative one; each is written
  // as U+FFFD.
  for (int32_t r : {0x41, 0xe9, 0x65e5, 0x1f600, 0xd800, 0x110000, -5}) AppendRune(out, r);
  EXPECT_EQ(out, "A\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");

  EXPECT_TRUE(IsValidUtf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  // A surrogate encoded in UTF-8 is invalid although its bytes have the right shape; the next line
  // ends in the middle of a character.
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));
  EXPECT_FALSE(IsValidUtf8("abc\xc3"));
}

// The argument is a single byte, so 0xFF is shown as an invalid byte.
TEST(QuoteChar, SingleQuotesWithTheEscapesOfQuote) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\n'), "'\\n'");
  EXPECT_EQ(QuoteChar('\x01'), "'\\x01'");
  // The double quote keeps its backslash even between single quotes.
  EXPECT_EQ(QuoteChar('"'), "'\\\"'");
  EXPECT_EQ(QuoteChar('\xff'), "'\\xff'");
}

TEST(LowerCase, SimpleMappingPerCodePointKeepingInvalidBytes) {
  EXPECT_EQ(LowerCase("Été ÀB İ Σ"), "été àb i σ");
  // The literal is split because "B" would otherwise be read as another digit of the hexadecimal
  // escape.
  EXPECT_EQ(LowerCase("A\xff"
                      "B"),
            "a\xff"
            "b");
  EXPECT_EQ(LowerCase(""), "");
}

TEST(AppendUnicodeEscape, DigitsSurrogatePairsAndLoneSurrogates) {
  struct Case {
    std::string text;  // what follows "\u"
    size_t want_used;
    std::string want;
  };
  const Case cases[] = {
      {"0041", 4, "A"},
      {"00e9rest", 4, "\xc3\xa9"},
      {"65E5", 4, "\xe6\x97\xa5"},
      {"d83d\\ude00", 10, "\xf0\x9f\x98\x80"},
      // A high surrogate not followed by a low one, and a low one alone, are U+FFFD; what
      // follows is left for the caller.
      {"d83d\\u0041", 4, "\xef\xbf\xbd"},
      {"d83dx", 4, "\xef\xbf\xbd"},
      {"d83d\\ude0", 4, "\xef\xbf\xbd"},
      {"de00", 4, "\xef\xbf\xbd"},
      // Fewer than four hexadecimal digits: nothing.
      {"004", 0, ""},
      {"00g1", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    EXPECT_EQ(AppendUnicodeEscape("\\u" + c.text, 2, out), c.want_used) << c.text;
    // The leading "<" shows that the function appends and, on failure, leaves the string alone.
    EXPECT_EQ(out, "<" + c.want) << c.text;
  }
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('b'), 11);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // -1 marks a character that is no hexadecimal digit, as 0 is a valid value.
  EXPECT_EQ(HexDigitValue('g'), -1);
}

}  // namespace
}  // namespace quolm::base
