// The JSON reader against the decoder it replaced (nlohmann-json's SAX parser feeding the same
// values): over a corpus of valid and broken documents both must give the same value or the
// same error text, positions included. nlohmann-json stays a test dependency for this.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "data/json.h"

namespace quolm::data {
namespace {

// The previous decoder, unchanged.
class ReferenceBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Scalar callbacks pass their value to Emit, which returns true, so they keep the parser
  // running; only Enter and parse_error stop it.
  bool null() override { return Emit(Value()); }
  bool boolean(bool value) override { return Emit(Value(value)); }
  bool number_integer(number_integer_t value) override {
    // Numbers are stored as double, so integers beyond 2^53 are rounded here: 9007199254740993
    // becomes 9007199254740992. The reader under test has to round the same way.
    return Emit(Value(static_cast<double>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Emit(Value(static_cast<double>(value)));
  }
  // nlohmann-json also reports integers that fit neither 64-bit type through this callback, for
  // example 18446744073709551616, already converted to double.
  bool number_float(number_float_t value, const string_t&) override { return Emit(Value(value)); }
  bool string(string_t& value) override { return Emit(Value(std::move(value))); }
  bool binary(binary_t&) override { return Emit(Value()); }
  // The depth check runs before the push, so a refused container leaves no frame behind. The new
  // frame's key stays empty until key() fills it.
  bool start_object(std::size_t) override {
    if (!Enter()) return false;
    frames_.push_back(Frame{true, TemplateData::NewPlain(), {}, {}});
    return true;
  }
  // The key waits in its own frame until its value is complete. In {"a":{"b":1}} the inner object
  // gets a second frame, so "a" is still in place when Leave emits the inner map.
  bool key(string_t& value) override {
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override {
    if (!Enter()) return false;
    frames_.push_back(Frame{false, TemplateData(), {}, {}});
    return true;
  }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    std::string_view text = error.what();
    // The library puts its exception id in square brackets before the text. Cutting at the first
    // "] " drops only that, so a later "expected ']'" in the message survives.
    if (text.starts_with('[')) {
      size_t end = text.find("] ");
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error_ = "json: " + std::string(text);
    return false;
  }

  std::string error_;
  Value result_;

 private:
  // One container that is still open. An object collects into map and uses key for the entry being
  // read; an array collects into items.
  struct Frame {
    bool object;
    TemplateData map;
    std::string key;
    std::vector<Value> items;
  };
  bool Enter() {
    // Counts the containers already open, so kMaxDepth levels pass and one more fails. The number
    // in the message is written out, not taken from kMaxDepth, so the two have to change together.
    if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = "json: exceeded max depth of 1000";
      return false;
    }
    return true;
  }
  bool Leave() {
    // The finished frame has to be popped before Emit runs, because Emit stores into whatever
    // frame is on top, which must by then be the parent.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.object) return Emit(Value(std::move(frame.map)));
    return Emit(Value::List(ListKind::kGeneric, std::move(frame.items)));
  }
  bool Emit(Value value) {
    // With no open frame the value is the whole document, either a top-level scalar or the
    // outermost container that Leave has just closed.
    if (frames_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.object) {
      // Assigning makes the last of several equal keys win: {"a":1,"a":2} ends with 2. Writing to
      // entries directly also keeps a key with dots as one key, where Set would split it into a
      // path.
      top.map.impl()->entries.insert_or_assign(std::move(top.key), std::move(value));
    } else {
      top.items.push_back(std::move(value));
    }
    return true;
  }
  std::vector<Frame> frames_;
};

// The decoded value as JSON (which tells every double apart, -0 included), or the error text.
std::string Outcome(const base::Result<Value>& decoded) {
  // The leading word separates the kinds of outcome, so a document whose value is a string can't
  // match an error text by accident.
  if (!decoded.ok()) return "error " + decoded.error().message();
  auto json = EncodeJSON(*decoded);
  return json.ok() ? "value " + *json : "unwritable " + json.error().message();
}

std::string ReferenceOutcome(std::string_view input) {
  ReferenceBuilder builder;
  // A false result means a callback stopped the parse, and each callback path that returns false
  // has set error_ first.
  if (!nlohmann::json::sax_parse(input, &builder)) return "error " + builder.error_;
  return Outcome(builder.result_);
}

// Makes an input readable in a log: bytes outside printable ASCII become \x and two hex digits, so
// 0xC3 gives \xc3 (12 is c, 3 is 3). The loop variable is unsigned because a negative char would
// index before kHex. The 200-character cut counts escaped output, not input bytes.
std::string Printable(std::string_view input) {
  std::string out;
  for (unsigned char c : input) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Compares every input and reports at most a few differences, so that a broken reader does
// not drown the log.
void ExpectSameAsReference(const std::vector<std::string>& inputs) {
  int differences = 0;
  for (const std::string& input : inputs) {
    std::string want = ReferenceOutcome(input);
    std::string got = Outcome(DecodeJSON(input));
    if (got == want) continue;
    ADD_FAILURE() << "input: " << Printable(input) << "\n  got:  " << Printable(got)
                  << "\n  want: " << Printable(want);
    // After the tenth difference the remaining inputs are not compared, so a run that reports ten
    // may have more.
    if (++differences == 10) return;
  }
}

using namespace std::string_literals;

// No entry states an expected result; agreement with the reference is the whole check, so a new
// document can simply be added. Entries containing a NUL need the s suffix, since a plain literal
// would be cut at the first NUL when converted to std::string.
TEST(JSONReaderTest, HandPickedDocuments) {
  std::vector<std::string> inputs = {
      // Structure, and errors in each place of it.
      "",
      " ",
      "\n\t\r ",
      "{}",
      "[]",
      " { } ",
      "[[],{},[{}]]",
      "{\"a\":{\"b\":[1,{\"c\":null}]}}",
      "{",
      "}",
      "[",
      "]",
      ":",
      ",",
      "{\"a\"}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{,}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":1]",
      "[1}",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[1:2]",
      "[\"a\" \"b\"]",
      "{} {}",
      "{}x",
      "[]]",
      "{}}",
      "[] 1",
      "[] \"x\"",
      "[] tru",
      "[] null",
      "{\"a\" true}",
      "{\"a\" [}",
      "{null:1}",
      "{\"a\":1,\"b\"",
      "[1,\n2,\n3\n",
      "{\"a\":[1,2}",
      // Literals.
      "null",
      "true",
      "false",
      "nul",
      "tru",
      "fals",
      "truex",
      "nullnull",
      "True",
      "NULL",
      "t",
      "[true,false,null]",
      "x",
      "@",
      "\x7f",
      "\xc3\xa9",
      // Numbers.
      "0",
      "-0",
      "-0.0",
      "0.0",
      "-0e0",
      "0e0",
      "-0E-0",
      "01",
      "-01",
      "00",
      "-",
      "-a",
      "--1",
      "1.",
      "1.e1",
      "1e",
      "1e+",
      "1e-",
      "1E5",
      "1e+5",
      "1e-5",
      ".5",
      "+1",
      "1.5e308",
      "1e309",
      "-1e309",
      "1e-400",
      "-1e-400",
      "4e-320",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "9007199254740993",
      "-9007199254740993",
      "9999999999999999999",
      "-9999999999999999999",
      "99999999999999999999",
      "123456789012345678901234567890",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "-1e-99999999999999999999",
      "0e99999999999999999999",
      "0.1",
      "0.30000000000000004",
      "1" + std::string(400, '0'),
      "-1" + std::string(308, '0'),
      "1" + std::string(307, '0'),
      "0." + std::string(400, '0') + "1e400",
      "0." + std::string(400, '0') + "1e90",
      "1" + std::string(400, '0') + "e-400",
      "1" + std::string(400, '0') + "e-800",
      "[1e400]",
      "{\"a\":-1e400}",
      "[1,2e999,x]",
      "[0x1]",
      "[1_000]",
      "[1.5.5]",
      "[Infinity]",
      "[NaN]",
      "[-Infinity]",
      // Strings.
      "\"\"",
      "\"abc\"",
      "\"abc",
      "\"\\",
      "\"\\\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\u",
      "\"\\uD800\"",
      "\"\\uD800\\n\"",
      "\"\\uD800x\"",
      "\"\\uD800\\u0041\"",
      "\"\\uDBFF\\uDFFF\"",
      "\"\\uD800\\uDBFF\"",
      "\"\\uD800\\uE000\"",
      "\"\\uDC00\"",
      "\"\\uDFFF\\uD800\"",
      "\"\\uD83D\\uDE00\"",
      "\"\\ud83d\\ude00\"",
      "\"\\uD800\\",
      "\"\\uD800\\u",
      "\"\\uD800\\uDC0\"",
      "\"\\u0000\"",
      "\"a\\u0000b\"",
      "\"\\u00e9\\u00E9\"",
      "\"\\u007f\\u0080\\u07ff\\u0800\\uffff\"",
      "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      "\"\\a\"",
      "\"\\'\"",
      "\"\\U0041\"",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      "\"\xed\x9f\xbf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xc0\xaf\"",
      "\"\xe0\x80\xaf\"",
      "\"\xf0\x80\x80\xaf\"",
      "\"\xc3\"",
      "\"\xe2\x82\"",
      "\"\xf0\x9f\x98\"",
      "\"\xc3",
      "\"\xff\"",
      "\"\x80\"",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\x7f\"",
      "{\"a\xff\":1}",
      "{\"\\q\":1}",
      "{\"a\":1,\"\\uDC00\":2}",
      "[\"ok\",\"bad\\",
      // Duplicate keys: the last one counts.
      "{\"a\":1,\"a\":2}",
      "{\"a\":{\"x\":1},\"b\":2,\"a\":[3]}",
      "{\"\":1,\"\":\"\"}",
      // Byte order mark, NUL as the end of input.
      "\xef\xbb\xbf{}",
      "\xef\xbb\xbf",
      "\xef\xbb{}",
      "\xef{}",
      "\xef",
      "\xef\xbb",
      "\xef\xbb\xbf\xef\xbb\xbf{}",
      " \xef\xbb\xbf{}",
      "\xef\xbb\xbftru",
      "\xef\xbb\xbf\n}",
      "\xbb\xbf{}",
      "{}\0garbage"s,
      "\0"s,
      "[1\0]"s,
      "{\"a\":1}\0"s,
      "[\0]"s,
      "\"a\0\""s,
      "\0{}"s,
      "[1,\0"s,
      "tr\0e"s,
      // Line and column counting.
      "{\n\"a\": 1,\n\"b\": }",
      "[1,\n  2,\n  ]",
      "{1\n}",
      "[1\n2]",
      "{\"a\":1\n\"b\":2}",
      "{\"a\" 1\n:2}",
      "\n\n  }",
      "[\r\n1\r\n2]",
      "\t\t]",
      "[1,\n\n\n",
      "[\"a\nb\"]",
      "{\"a\":1}\n\nx",
      "[\n12345\n6]",
      "[0\n1]",
      "[1.5\n2]",
      "[1e5\nx]",
      "{\"k\":\"v\"\n1}",
  };
  // Puts each control character from 0x00 to 0x1F unescaped inside a string. The s suffix matters
  // here too: adding a char to a plain literal would move a pointer instead of appending.
  for (int c = 0; c < 0x20; ++c) inputs.push_back("[\"a"s + static_cast<char>(c) + "\"]");
  ExpectSameAsReference(inputs);
}

// Every prefix, every one-byte deletion and many one-byte substitutions of documents that use
// every construct: each error path is met at many positions.
TEST(JSONReaderTest, MutatedDocuments) {
  const std::string seeds[] = {
      "{\"title\": \"A p\\u00e9ge\", \"n\": -12.5e-3, \"ok\": [true, false, null],\n"
      " \"nested\": {\"a\": [1, {\"b\": \"\\uD83D\\uDE00\\n\"}], \"e\": {}}, \"z\": []}",
      "[0, -0, 1e5, 2E+3, 0.25, 18446744073709551616, \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\","
      "\r\n\t\"esc \\\" \\\\ \\/ \\b \\f \\r \\t\", {\"k\":{\"k\":{\"k\":[[]]}}}]",
      "\xef\xbb\xbf{\"a\":1,\"a\":\"dup\",\"list\":[\"x\",\n\n\"y\"],\"s\":\"\\u0041\\u00\"}",
  };
  // A char array rather than a string, so the NUL in it is one more replacement and not a
  // terminator. Each seed of n bytes yields 31n + 1 inputs: n + 1 prefixes, n deletions and 29n
  // substitutions.
  const char replacements[] = {'{', '}', '[', ']',  ':',    ',',    '"',    '\\',   '0', '-',
                               'e', '.', 'a', ' ',  '\n',   '\0',   '\x80', '\xff', 't', 'u',
                               'E', '+', '9', '\t', '\x1f', '\xc3', '\xed', '\xf0', 'D'};
  std::vector<std::string> inputs;
  for (const std::string& seed : seeds) {
    // The bound is inclusive, so the last prefix is the unchanged seed itself.
    for (size_t i = 0; i <= seed.size(); ++i) inputs.push_back(seed.substr(0, i));
    for (size_t i = 0; i < seed.size(); ++i) {
      inputs.push_back(seed.substr(0, i) + seed.substr(i + 1));
      for (char c : replacements) {
        std::string changed = seed;
        changed[i] = c;
        inputs.push_back(changed);
      }
    }
  }
  ExpectSameAsReference(inputs);
}

TEST(JSONReaderTest, RandomNumbers) {
  // A fixed seed repeats the same numbers on each run with the same standard library, so a
  // reported difference can be reproduced.
  std::mt19937 random(20240611);
  // Returns between min and max random digits. The integer part may ask for none, but fractions
  // and exponents ask for at least one, as JSON requires.
  auto digits = [&](int min, int max) {
    std::string out;
    int n = std::uniform_int_distribution<int>(min, max)(random);
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + random() % 10);
    return out;
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 20000; ++i) {
    std::string number;
    if (random() % 2) number += '-';
    // One number in four has a plain 0 as integer part; the others start with 1 to 9, which avoids
    // the forbidden leading zero. Up to 26 digits go well past what 64-bit integers hold.
    number += random() % 4 == 0 ? "0" : std::to_string(1 + random() % 9) + digits(0, 25);
    if (random() % 2) number += "." + digits(1, 25);
    if (random() % 2) {
      number += random() % 2 ? 'e' : 'E';
      // 0 leaves the exponent unsigned, 1 writes a plus and 2 a minus. With up to three exponent
      // digits the results reach both overflow and underflow to zero.
      int sign = random() % 3;
      if (sign) number += sign == 1 ? '+' : '-';
      number += digits(1, 3);
    }
    // Inside an array the number is ended by a bracket and not by the end of input.
    inputs.push_back("[" + number + "]");
  }
  ExpectSameAsReference(inputs);
}

TEST(JSONReaderTest, EveryTwoByteSequenceInAString) {
  std::vector<std::string> inputs;
  for (int first = 0x80; first <= 0xFF; ++first) {
    for (int second = 0; second <= 0xFF; ++second) {
      // The braces list two characters, so a zero second byte is kept as part of the string.
      std::string bytes = {static_cast<char>(first), static_cast<char>(second)};
      // Two continuation bytes can complete a four-byte sequence: F0 9F 80 80 is U+1F000. The
      // single one below can complete a three-byte sequence: E2 82 BF is U+20BF. Shorter sequences
      // are followed by a stray byte, which must be refused at the same place.
      inputs.push_back("\"" + bytes + "\x80\x80\"");
      inputs.push_back("\"" + bytes + "\xbf\"");
    }
  }
  ExpectSameAsReference(inputs);
}

TEST(JSONReaderTest, EscapedCodePointPairs) {
  // The values sit on both sides of the UTF-8 length limits (007F and 0080, 07ff and 0800) and of
  // the surrogate ranges, in mixed case. The last two are malformed: one has non-hex digits, the
  // other is too short.
  const char* units[] = {"0000", "001f", "007F", "0080", "07ff", "0800", "D7FF", "d800",
                         "DBFF", "DC00", "dfff", "E000", "FFFF", "00zz", "12"};
  std::vector<std::string> inputs;
  for (const char* a : units) {
    for (const char* b : units) {
      // Adjacent escapes may form a surrogate pair: d800 with DC00 is U+10000, DBFF with dfff is
      // U+10FFFF.
      inputs.push_back("[\"\\u" + std::string(a) + "\\u" + b + "\"]");
      // The x between the escapes keeps a high surrogate from pairing with what follows.
      inputs.push_back("[\"\\u" + std::string(a) + "x\\u" + b + "\"]");
    }
  }
  ExpectSameAsReference(inputs);
}

TEST(JSONReaderTest, NestingAroundTheDepthLimit) {
  auto arrays = [](int depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  auto objects = [](int depth) {
    std::string out;
    // Opens one object per level around the number 1, so a depth of 2 gives {"a":{"a":1}}.
    for (int i = 0; i < depth; ++i) out += "{\"a\":";
    return out + "1" + std::string(depth, '}');
  };
  // Objects and arrays count alike: {} inside kMaxDepth - 1 arrays just fits, while {"a":{}} there
  // is one level too deep. One bracket over the limit followed by a wrong closing brace checks
  // that the depth error comes before the syntax error.
  std::vector<std::string> inputs = {
      arrays(kMaxDepth, ""),       arrays(kMaxDepth + 1, ""),
      arrays(kMaxDepth - 1, "{}"), arrays(kMaxDepth - 1, "{\"a\":{}}"),
      arrays(kMaxDepth, "1,x"),    objects(kMaxDepth),
      objects(kMaxDepth + 1),      std::string(500, '[') + "}",
      std::string(100000, '['),    std::string(kMaxDepth + 1, '[') + "}",
  };
  ExpectSameAsReference(inputs);
}

TEST(JSONReaderTest, SiteLikeDocument) {
  // Builds 300 pages, one per line, with negative and positive weights and exponents from -3 to 3;
  // page 8 gets the ratio 0.8e-2.
  std::string doc = "{";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) doc += ",\n";
    doc += "\"page" + std::to_string(i) + "\": {\"title\": \"Page " + std::to_string(i) +
           " \\u00e9\", \"weight\": " + std::to_string(i * 7 - 500) + ", \"ratio\": 0." +
           std::to_string(i % 97) + "e" + std::to_string(i % 7 - 3) +
           ", \"tags\": [\"a\", \"b\"], \"draft\": " + (i % 2 ? "true" : "false") +
           ", \"params\": {\"z\": null, \"a\": [], \"m\": {}}}";
  }
  doc += "}";
  ExpectSameAsReference({doc, doc.substr(0, doc.size() - 1), doc + "]"});
}

}  // namespace
}  // namespace quolm::data
