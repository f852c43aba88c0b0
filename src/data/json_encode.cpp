/*
 * Turns a Value tree into JSON text by appending to a single string. EncodeJSON owns that string
 * and starts an Encoder at depth 0. Encode picks the output by kind, and the map and list methods
 * call it again with depth + 1 for their items. An error stops the walk at once and is handed up
 * through each level, so the caller gets either the full text or the error, not the partial
 * output.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "data/json.h"

namespace quolm::data {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes are handled one at a time, while longer sequences are decoded and then copied
// through unchanged. The decoded length moves the position forward in the malformed case too, so
// the loop relies on DecodeRune setting it there.
void AppendEscaped(std::string& out, std::string_view text, bool escape_html) {
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || (escape_html && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++pos;
      continue;
    }
    size_t len = 0;
    int32_t rune = base::DecodeRune(text, pos, len);
    // Malformed input becomes an escaped replacement character instead of an error, so encoding a
    // string cannot fail.
    if (rune < 0) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      // Valid JSON, but line terminators in JavaScript source: escaped so that the output
      // can be embedded in a script.
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  out += '"';
}

// The Float type decides the digits, because to_chars writes the shortest text that reads back as
// the same value of that type. The float nearest 0.1 is written as 0.1, but widened to double it
// would be 0.10000000149011612.
template <typename Float>
base::Error AppendNumber(std::string& out, Float value) {
  // JSON has no notation for NaN or infinity, so they end the encoding with an error.
  if (std::isnan(value) || std::isinf(value)) {
    return base::Error::New(
        fmt::format("json: unsupported value: {}", base::FormatFloat(static_cast<double>(value))));
  }
  Float magnitude = std::fabs(value);
  // Plain decimals cover zero and magnitudes from 1e-6 up to but excluding 1e21. Zero is tested
  // separately because it is below 1e-6 and would otherwise be written as 0e+00.
  bool exponent = magnitude != 0 && (magnitude < Float(1e-6) || magnitude >= Float(1e21));
  // Large enough for either format: the fixed range above keeps the text to roughly 25 characters.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view digits(buffer, static_cast<size_t>(result.ptr - buffer));
  if (exponent && digits.size() >= 4 && digits[digits.size() - 4] == 'e' &&
      digits[digits.size() - 3] == '-' && digits[digits.size() - 2] == '0') {
    // One exponent digit where one suffices: 1e-7, not 1e-07.
    out.append(digits.substr(0, digits.size() - 2));
    out += digits.back();
  } else {
    out.append(digits);
  }
  return base::Error();
}

class Encoder {
 public:
  Encoder(const JSONOptions& options, std::string& out) : options_(options), out_(out) {}

  // The depth test comes before any output and bounds the recursion for nested containers and for
  // opaque values alike.
  base::Error Encode(const Value& value, int depth) {
    if (depth > kMaxDepth) {
      return base::Error::New(fmt::format("json: exceeded max depth of {}", kMaxDepth));
    }
    switch (value.kind()) {
      case Value::Kind::kNull:
        out_ += "null";
        return base::Error();
      case Value::Kind::kBool:
        out_ += value.AsBool() ? "true" : "false";
        return base::Error();
      case Value::Kind::kInt:
        out_ += std::to_string(value.AsInt());
        return base::Error();
      case Value::Kind::kFloat:
        return AppendNumber(out_, value.AsFloat());
      case Value::Kind::kString:
        AppendEscaped(out_, value.AsString(), options_.escape_html);
        return base::Error();
      case Value::Kind::kMap:
        return EncodeMap(value.AsMap(), depth);
      case Value::Kind::kAnyKeyMap:
        return EncodeAnyKeyMap(value.AsAnyKeyMap(), depth);
      case Value::Kind::kList:
        return EncodeList(value.AsList(), depth);
      case Value::Kind::kOpaque:
        if (!options_.opaque) {
          out_ += "null";
          return base::Error();
        }
        // The callback's result is encoded in place of the opaque value. Counting it as a level
        // means a callback that keeps returning opaque values still reaches the depth limit.
        return Encode(options_.opaque(value.AsOpaque()), depth + 1);
    }
    return base::Error();
  }

 private:
  // An empty indent selects compact output, in which the prefix is ignored as well. Otherwise each
  // new line gets the prefix and then one indent per level; the first line of the document gets
  // neither.
  void NewLine(int depth) {
    if (options_.indent.empty()) return;
    out_ += '\n';
    out_ += options_.prefix;
    for (int i = 0; i < depth; ++i) out_ += options_.indent;
  }

  void KeySeparator() { out_ += options_.indent.empty() ? ":" : ": "; }

  base::Error EncodeMap(const TemplateData& map, int depth) {
    if (map.IsNull()) {
      out_ += "null";
      return base::Error();
    }
    if (map.Size() == 0) {
      out_ += "{}";
      return base::Error();
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : map.entries()) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      AppendEscaped(out_, key, options_.escape_html);
      KeySeparator();
      if (base::Error err = Encode(item, depth + 1)) return err;
    }
    NewLine(depth);
    out_ += '}';
    return base::Error();
  }

  base::Error EncodeAnyKeyMap(const AnyKeyMapRef& map, int depth) {
    if (!map.map) {
      out_ += "null";
      return base::Error();
    }
    // Keys are sorted by their text, not by their original values. The stable sort keeps keys with
    // equal text in entry order, and each of them is written.
    std::vector<std::pair<std::string, const Value*>> sorted;
    sorted.reserve(map.map->entries.size());
    for (const auto& [key, item] : map.map->entries) sorted.emplace_back(ToText(key), &item);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (sorted.empty()) {
      out_ += "{}";
      return base::Error();
    }
    out_ += '{';
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) out_ += ',';
      NewLine(depth + 1);
      AppendEscaped(out_, sorted[i].first, options_.escape_html);
      KeySeparator();
      if (base::Error err = Encode(*sorted[i].second, depth + 1)) return err;
    }
    NewLine(depth);
    out_ += '}';
    return base::Error();
  }

  base::Error EncodeList(const ListRef& list, int depth) {
    if (!list.items) {
      out_ += "null";
      return base::Error();
    }
    if (list.items->empty()) {
      out_ += "[]";
      return base::Error();
    }
    out_ += '[';
    bool first = true;
    for (const Value& item : *list.items) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      base::Error err;
      // Items of a 32-bit list are held as wider floats, so they are narrowed again here to get
      // the short digits. Going through Encode would print the widened value.
      if (list.kind == ListKind::kFloat32 && item.IsFloat()) {
        err = AppendNumber(out_, static_cast<float>(item.AsFloat()));
      } else {
        err = Encode(item, depth + 1);
      }
      if (err) return err;
    }
    NewLine(depth);
    out_ += ']';
    return base::Error();
  }

  // Both are borrowed references, so the options and the output string must outlive the encoder.
  const JSONOptions& options_;
  std::string& out_;
};

}  // namespace

base::Result<std::string> EncodeJSON(const Value& value, const JSONOptions& options) {
  std::string out;
  Encoder encoder(options, out);
  if (base::Error err = encoder.Encode(value, 0)) return err;
  return out;
}

}  // namespace quolm::data
