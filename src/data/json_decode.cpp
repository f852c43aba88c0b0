// The JSON reader: one pass over the bytes straight into template values.
//
// It is our own rather than a library's event parser because decoding site data sits on the
// build's hot path: nlohmann-json's parser alone, with empty event handlers, used more than half
// of the time the whole decode may take, and building and freeing the values needs the rest
// (bench/RESULTS.md). Its behaviour is the one the program had with that library: RFC 8259
// grammar, numbers as doubles, UTF-8 checked, a leading byte order mark skipped, a NUL byte
// between tokens ending the input, the last of duplicate keys kept, and the same error texts,
// positions included (`{"a":1,}` gives "json: parse error at line 1, column 8: syntax error
// while parsing object key - unexpected '}'; expected string literal").
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/escape.h"
#include "base/text.h"
#include "data/json.h"

namespace quolm::data {

namespace {

using Byte = unsigned char;

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the
// backslash. Everything else needs a closer look (escapes, UTF-8, errors).
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> table{};
  table[' '] = table['\t'] = table['\n'] = table['\r'] = true;
  return table;
}();

bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }

// The first byte at or after `p` that is not plain (kPlainByte), eight bytes at a time.
static_assert(std::endian::native == std::endian::little, "the first byte in memory is the lowest");
const Byte* SkipPlainBytes(const Byte* p, const Byte* end) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t quote = word ^ (kOnes * '"');
    uint64_t backslash = word ^ (kOnes * '\\');
    // High bit set in each byte that is a quote, a backslash, below 0x20 or above 0x7F (bytes
    // after the first such byte may be marked wrongly; they are not looked at).
    uint64_t marked = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                       ((word - kOnes * 0x20) & ~word) | word) &
                      kHighs;
    if (marked != 0) return p + (std::countr_zero(marked) >> 3);
    p += 8;
  }
  while (p < end && kPlainByte[*p]) ++p;
  return p;
}

constexpr std::string_view kAnyValue = "'[', '{', or a literal";
constexpr const char* kBadUtf8 = "invalid string: ill-formed UTF-8 byte";
constexpr const char* kBadHex = "invalid string: '\\u' must be followed by 4 hex digits";
constexpr const char* kLoneHighSurrogate =
    "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr const char* kLoneLowSurrogate =
    "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
constexpr const char* kBadEscape = "invalid string: forbidden character after backslash";
constexpr const char* kInvalidLiteral = "invalid literal";

std::string ControlCharacterMessage(Byte c) {
  // Characters, not pointers: a pointer table is relocated (written) at every start.
  static constexpr char kNames[32][4] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                         "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                         "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                         "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  std::string message =
      fmt::format("invalid string: control character U+{:04X} ({}) must be escaped to \\u{:04X}", c,
                  kNames[c], c);
  switch (c) {
    case '\b':
      return message + " or \\b";
    case '\t':
      return message + " or \\t";
    case '\n':
      return message + " or \\n";
    case '\f':
      return message + " or \\f";
    case '\r':
      return message + " or \\r";
    default:
      return message;
  }
}

// What a token is called in "unexpected ..." and "expected ..." texts.
enum class Token : uint8_t { kTrue, kFalse, kNull, kString, kNumber, kPunctuation, kEnd };

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(reinterpret_cast<const Byte*>(text.data())),
        end_(begin_ + text.size()),
        p_(begin_),
        token_start_(begin_) {}

  base::Result<Value> Read();

 private:
  // An open array or object. Array elements wait in items_ and object members in members_
  // (stacks shared by all open containers) until their container closes, so that each list is
  // allocated once at its final size and the nodes of a map lie together in memory.
  struct Frame {
    bool object;
    size_t base;           // first element or member in items_ or members_
    std::string_view key;  // of an object: the key whose value is being read
  };
  struct Member {
    // A constructor rather than an aggregate, for emplace_back with compilers that lack
    // parenthesized aggregate initialization (clang 14, used for fuzzing).
    template <typename T>
    Member(std::string_view key, T&& value) : key(key), value(std::forward<T>(value)) {}

    std::string_view key;  // into the input, or into escaped_keys_
    Value value;
  };

  void SkipSpace() {
    while (p_ < end_ && kSpace[*p_]) ++p_;
  }

  bool ReadKey();
  bool ScanString(std::string_view* text);
  bool ScanEscape(const Byte*& p);
  bool ScanHex4(const Byte*& p, uint32_t* cp);
  bool ScanUtf8(const Byte*& p);
  bool ScanLiteral(std::string_view word);
  bool ScanNumber(bool* integral);
  bool NumberValue(const Byte* start, bool integral, double* value) const;
  Value CloseArray();
  Value CloseObject();
  base::Result<Value> Finish();

  // Stores a complete value where it belongs: in the innermost container, or as the result.
  template <typename T>
  void Put(T&& value) {
    if (frames_.empty()) {
      result_ = Value(std::forward<T>(value));
    } else if (frames_.back().object) {
      members_.emplace_back(frames_.back().key, std::forward<T>(value));
    } else {
      items_.emplace_back(std::forward<T>(value));
    }
  }

  // Records a lexical error found on reading the byte at `at` (end_ for the end of input).
  bool Fail(std::string message, const Byte* at) {
    lex_error_ = std::move(message);
    error_read_ = static_cast<size_t>(at - begin_) + 1;
    return false;
  }
  // The error for the lexical error just recorded, met while reading `context`.
  base::Error LexicalError(std::string_view context, std::string_view expected) const;
  // The error for the token at p_, which is not what `context` needs.
  base::Error Unexpected(std::string_view context, std::string_view expected);
  base::Error SyntaxError(size_t read, bool after_number_before_newline, std::string_view context,
                          std::string_view found, std::string_view expected) const;

  const Byte* begin_;
  const Byte* end_;
  const Byte* p_;
  // Start of the last string or number token: error texts quote the input read since then.
  const Byte* token_start_;
  std::string lex_error_;
  // Bytes read when the error was found, counting the end of input as one more.
  size_t error_read_ = 0;
  base::Error error_;
  std::string scratch_;
  std::vector<Frame> frames_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Value result_;
  std::deque<std::string> escaped_keys_;
};

base::Result<Value> Reader::Read() {
  if (p_ < end_ && *p_ == 0xEF) {
    constexpr const char* kBadBom = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
    if (p_ + 1 == end_ || p_[1] != 0xBB) {
      Fail(kBadBom, p_ + 1);
      return LexicalError("value", "");
    }
    if (p_ + 2 == end_ || p_[2] != 0xBF) {
      Fail(kBadBom, p_ + 2);
      return LexicalError("value", "");
    }
    p_ += 3;
  }
  for (;;) {
    // A value starts here.
    SkipSpace();
    if (p_ == end_) return Unexpected("value", kAnyValue);
    switch (*p_) {
      case '{':
        if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
          return base::Error::New(fmt::format("json: exceeded max depth of {}", kMaxDepth));
        }
        ++p_;
        frames_.push_back(Frame{true, members_.size(), {}});
        SkipSpace();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          Put(CloseObject());
          break;
        }
        if (!ReadKey()) return error_;
        continue;
      case '[':
        if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
          return base::Error::New(fmt::format("json: exceeded max depth of {}", kMaxDepth));
        }
        ++p_;
        frames_.push_back(Frame{false, items_.size(), {}});
        SkipSpace();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          Put(CloseArray());
          break;
        }
        continue;
      case '"': {
        std::string_view text;
        if (!ScanString(&text)) return LexicalError("value", "");
        Put(StringRef{std::make_shared<const std::string>(text)});
        break;
      }
      case 't':
        if (!ScanLiteral("true")) return LexicalError("value", "");
        Put(true);
        break;
      case 'f':
        if (!ScanLiteral("false")) return LexicalError("value", "");
        Put(false);
        break;
      case 'n':
        if (!ScanLiteral("null")) return LexicalError("value", "");
        Put(nullptr);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        const Byte* start = p_;
        bool integral = false;
        if (!ScanNumber(&integral)) return LexicalError("value", "");
        double number = 0;
        if (!NumberValue(start, integral, &number)) {
          return base::Error::New(
              fmt::format("json: number overflow parsing '{}'",
                          std::string_view(reinterpret_cast<const char*>(start), p_ - start)));
        }
        Put(number);
        break;
      }
      case ']':
      case '}':
      case ':':
      case ',':
      case '\0':
        return Unexpected("value", kAnyValue);
      default:
        Fail(kInvalidLiteral, p_);
        return LexicalError("value", "");
    }
    // A value is complete: go on in its container, and close the containers that end here.
    for (;;) {
      if (frames_.empty()) return Finish();
      SkipSpace();
      if (!frames_.back().object) {
        if (p_ < end_ && *p_ == ',') {
          ++p_;
          break;
        }
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          Put(CloseArray());
          continue;
        }
        return Unexpected("array", "']'");
      }
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        if (!ReadKey()) return error_;
        break;
      }
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        Put(CloseObject());
        continue;
      }
      return Unexpected("object", "'}'");
    }
  }
}

// Reads `"key" :` and opens the member it names.
bool Reader::ReadKey() {
  SkipSpace();
  if (p_ == end_ || *p_ != '"') {
    error_ = Unexpected("object key", "string literal");
    return false;
  }
  std::string_view key;
  if (!ScanString(&key)) {
    error_ = LexicalError("object key", "string literal");
    return false;
  }
  if (key.data() == scratch_.data()) key = escaped_keys_.emplace_back(key);
  frames_.back().key = key;
  SkipSpace();
  if (p_ == end_ || *p_ != ':') {
    error_ = Unexpected("object separator", "':'");
    return false;
  }
  ++p_;
  return true;
}

base::Result<Value> Reader::Finish() {
  SkipSpace();
  if (p_ == end_ || *p_ == '\0') return std::move(result_);
  return Unexpected("value", "end of input");
}

Value Reader::CloseArray() {
  auto first = items_.begin() + static_cast<std::ptrdiff_t>(frames_.back().base);
  std::vector<Value> items(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
  items_.erase(first, items_.end());
  frames_.pop_back();
  return Value::List(ListKind::kGeneric, std::move(items));
}

Value Reader::CloseObject() {
  size_t base = frames_.back().base;
  frames_.pop_back();
  TemplateData map = TemplateData::NewPlain();
  auto& entries = map.impl()->entries;
  size_t count = members_.size() - base;
  Member* members = members_.data() + base;
  // Last member first: a key already present then belongs to a later duplicate, which counts,
  // and emplace leaves it alone. Keys written in order hit the hint, so those inserts take
  // one comparison each.
  for (size_t i = count; i-- > 0;) {
    entries.emplace_hint(entries.begin(), std::piecewise_construct,
                         std::forward_as_tuple(members[i].key),
                         std::forward_as_tuple(std::move(members[i].value)));
  }
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
  return Value(std::move(map));
}

// Scans the string at p_ (its opening quote). `text` views the input when the string has no
// escapes, else scratch_, so it is valid until the next string is scanned.
bool Reader::ScanString(std::string_view* text) {
  token_start_ = p_;
  const Byte* p = p_ + 1;
  const Byte* run = p;  // start of the bytes not yet copied into scratch_
  bool escaped = false;
  for (;;) {
    p = SkipPlainBytes(p, end_);
    if (p == end_) return Fail("invalid string: missing closing quote", p);
    Byte c = *p;
    if (c == '"') {
      if (escaped) {
        scratch_.append(reinterpret_cast<const char*>(run), p - run);
        *text = scratch_;
      } else {
        *text = std::string_view(reinterpret_cast<const char*>(run), p - run);
      }
      p_ = p + 1;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(reinterpret_cast<const char*>(run), p - run);
      if (!ScanEscape(p)) return false;
      run = p;
    } else if (c < 0x20) {
      return Fail(ControlCharacterMessage(c), p);
    } else if (!ScanUtf8(p)) {
      return false;
    }
  }
}

// Decodes the escape at `p` (its backslash) into scratch_ and moves `p` past it.
bool Reader::ScanEscape(const Byte*& p) {
  ++p;
  if (p == end_) return Fail(kBadEscape, p);
  if (std::optional<char> plain = base::UnescapeLetter(static_cast<char>(*p))) {
    scratch_ += *plain;
    ++p;
    return true;
  }
  if (*p != 'u') return Fail(kBadEscape, p);
  ++p;
  uint32_t cp = 0;
  if (!ScanHex4(p, &cp)) return false;
  if (base::IsHighSurrogate(cp)) {
    if (p == end_ || *p != '\\') return Fail(kLoneHighSurrogate, p);
    ++p;
    if (p == end_ || *p != 'u') return Fail(kLoneHighSurrogate, p);
    ++p;
    uint32_t low = 0;
    if (!ScanHex4(p, &low)) return false;
    if (!base::IsLowSurrogate(low)) return Fail(kLoneHighSurrogate, p - 1);
    cp = base::CombineSurrogates(cp, low);
  } else if (base::IsLowSurrogate(cp)) {
    return Fail(kLoneLowSurrogate, p - 1);
  }
  base::AppendRune(scratch_, static_cast<int32_t>(cp));
  return true;
}

bool Reader::ScanHex4(const Byte*& p, uint32_t* cp) {
  for (int i = 0; i < 4; ++i, ++p) {
    if (p == end_) return Fail(kBadHex, p);
    int digit = base::HexDigitValue(static_cast<char>(*p));
    if (digit < 0) return Fail(kBadHex, p);
    *cp = (*cp << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

// Checks the UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF) and moves `p` past it.
bool Reader::ScanUtf8(const Byte*& p) {
  Byte c = *p;
  int continuation = 0;
  Byte low = 0x80;
  Byte high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    continuation = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    continuation = 2;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    continuation = 3;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return Fail(kBadUtf8, p);
  }
  ++p;
  for (int i = 0; i < continuation; ++i, ++p) {
    if (p == end_ || *p < low || *p > high) return Fail(kBadUtf8, p);
    low = 0x80;
    high = 0xBF;
  }
  return true;
}

bool Reader::ScanLiteral(std::string_view word) {
  for (size_t i = 1; i < word.size(); ++i) {
    if (p_ + i == end_ || p_[i] != static_cast<Byte>(word[i])) return Fail(kInvalidLiteral, p_ + i);
  }
  p_ += word.size();
  return true;
}

// Checks the number at p_ against the RFC 8259 grammar and moves p_ past it. `integral` is
// false when it has a fraction or an exponent.
bool Reader::ScanNumber(bool* integral) {
  token_start_ = p_;
  const Byte* p = p_;
  *integral = true;
  if (*p == '-') {
    ++p;
    if (p == end_ || !IsDigit(*p)) return Fail("invalid number; expected digit after '-'", p);
  }
  if (*p == '0') {
    ++p;
  } else {
    while (p < end_ && IsDigit(*p)) ++p;
  }
  if (p < end_ && *p == '.') {
    *integral = false;
    ++p;
    if (p == end_ || !IsDigit(*p)) return Fail("invalid number; expected digit after '.'", p);
    while (p < end_ && IsDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    *integral = false;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) {
      ++p;
      if (p == end_ || !IsDigit(*p)) {
        return Fail("invalid number; expected digit after exponent sign", p);
      }
    } else if (p == end_ || !IsDigit(*p)) {
      return Fail("invalid number; expected '+', '-', or digit after exponent", p);
    }
    while (p < end_ && IsDigit(*p)) ++p;
  }
  p_ = p;
  return true;
}

// The double nearest to the number from `start` to p_; false when it is too large for one.
// Integers were read as 64-bit integers before and then converted, so "-0" is +0; numbers
// below the smallest double become zero.
bool Reader::NumberValue(const Byte* start, bool integral, double* value) const {
  bool negative = *start == '-';
  const Byte* digits = start + (negative ? 1 : 0);
  if (integral && p_ - digits <= 19) {
    uint64_t n = 0;
    for (const Byte* d = digits; d < p_; ++d) n = n * 10 + (*d - '0');
    *value = static_cast<double>(n);
    if (negative && n != 0) *value = -*value;
    return true;
  }
  auto [end, ec] = std::from_chars(reinterpret_cast<const char*>(start),
                                   reinterpret_cast<const char*>(p_), *value);
  if (ec != std::errc::result_out_of_range) return true;
  // Out of range either way: the decimal exponent of the first non-zero digit tells an
  // overflow from an underflow.
  int64_t position = 0;
  int64_t integer_digits = -1;
  int64_t first_nonzero = -1;
  const Byte* d = digits;
  for (; d < p_ && *d != 'e' && *d != 'E'; ++d) {
    if (*d == '.') {
      integer_digits = position;
      continue;
    }
    if (first_nonzero < 0 && *d != '0') first_nonzero = position;
    ++position;
  }
  if (integer_digits < 0) integer_digits = position;
  int64_t exponent = 0;
  if (d < p_) {
    ++d;
    bool negative_exponent = *d == '-';
    if (*d == '+' || *d == '-') ++d;
    constexpr int64_t kSaturated = int64_t{1} << 50;
    for (; d < p_; ++d) exponent = std::min(exponent * 10 + (*d - '0'), kSaturated);
    if (negative_exponent) exponent = -exponent;
  }
  if (exponent + integer_digits - first_nonzero - 1 >= 0) return false;
  *value = negative ? -0.0 : 0.0;
  return true;
}

base::Error Reader::LexicalError(std::string_view context, std::string_view expected) const {
  // The input read since the last string or number began, control characters shown as <U+XXXX>.
  std::string last_read;
  const Byte* stop = std::min(begin_ + error_read_, end_);
  for (const Byte* b = token_start_; b < stop; ++b) {
    if (*b <= 0x1F) {
      last_read += fmt::format("<U+{:04X}>", *b);
    } else {
      last_read += static_cast<char>(*b);
    }
  }
  return SyntaxError(error_read_, false, context,
                     fmt::format("{}; last read: '{}'", lex_error_, last_read), expected);
}

base::Error Reader::Unexpected(std::string_view context, std::string_view expected) {
  Token token = Token::kPunctuation;
  std::string_view name;
  if (p_ == end_ || *p_ == '\0') {
    token = Token::kEnd;
  } else {
    switch (*p_) {
      case '[':
        name = "'['";
        break;
      case '{':
        name = "'{'";
        break;
      case ']':
        name = "']'";
        break;
      case '}':
        name = "'}'";
        break;
      case ':':
        name = "':'";
        break;
      case ',':
        name = "','";
        break;
      case 't':
        token = Token::kTrue;
        break;
      case 'f':
        token = Token::kFalse;
        break;
      case 'n':
        token = Token::kNull;
        break;
      case '"':
        token = Token::kString;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        token = Token::kNumber;
        break;
      default:
        Fail(kInvalidLiteral, p_);
        return LexicalError(context, expected);
    }
  }
  // Bytes read up to the end of the unexpected token.
  size_t read = static_cast<size_t>(p_ - begin_) + 1;
  bool before_newline = false;
  switch (token) {
    case Token::kEnd:
    case Token::kPunctuation:
      break;
    case Token::kTrue:
    case Token::kFalse:
    case Token::kNull: {
      std::string_view word = token == Token::kTrue    ? "true"
                              : token == Token::kFalse ? "false"
                                                       : "null";
      if (!ScanLiteral(word)) return LexicalError(context, expected);
      name = word == "true" ? "true literal" : word == "false" ? "false literal" : "null literal";
      read = static_cast<size_t>(p_ - begin_);
      break;
    }
    case Token::kString: {
      std::string_view text;
      if (!ScanString(&text)) return LexicalError(context, expected);
      name = "string literal";
      read = static_cast<size_t>(p_ - begin_);
      break;
    }
    case Token::kNumber: {
      bool integral = false;
      if (!ScanNumber(&integral)) return LexicalError(context, expected);
      name = "number literal";
      read = static_cast<size_t>(p_ - begin_);
      before_newline = p_ < end_ && *p_ == '\n';
      break;
    }
  }
  if (token == Token::kEnd) name = "end of input";
  return SyntaxError(read, before_newline, context, fmt::format("unexpected {}", name), expected);
}

// Lines and columns count as the earlier reader counted them: the end of input is one more
// column, and a number directly followed by a line break reports column 0.
base::Error Reader::SyntaxError(size_t read, bool after_number_before_newline,
                                std::string_view context, std::string_view found,
                                std::string_view expected) const {
  size_t inside = std::min(read, static_cast<size_t>(end_ - begin_));
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < inside; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = after_number_before_newline ? 0 : read - line_start;
  std::string message =
      fmt::format("json: parse error at line {}, column {}: syntax error while parsing {} - {}",
                  line, column, context, found);
  if (!expected.empty()) message += fmt::format("; expected {}", expected);
  return base::Error::New(std::move(message));
}

std::string_view JsonKindName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kFloat:
      return "a number";
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kList:
      return "an array";
    default:
      return "an object";
  }
}

}  // namespace

base::Result<Value> DecodeJSON(std::string_view bytes) { return Reader(bytes).Read(); }

base::Result<TemplateData> UnmarshalJSON(std::string_view bytes) {
  auto decoded = DecodeJSON(bytes);
  if (!decoded.ok()) return decoded.error();
  // "null" decodes into no map at all, as it would into any other reference type.
  if (decoded->IsNull()) return TemplateData();
  if (!decoded->IsMap()) {
    return base::Error::New(fmt::format("json: cannot decode {} into template data, want an object",
                                        JsonKindName(*decoded)));
  }
  TemplateData top = decoded->AsMap();
  top.impl()->plain = false;
  return top;
}

}  // namespace quolm::data
