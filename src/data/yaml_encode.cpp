/*
 * Writes a Value tree as block-style YAML. Document starts the output, and Block and Nested then
 * call each other down the tree, passing the column at which nested lines begin; leaves, empty
 * collections and null ones go through Inline onto the current line. Strings are written plain,
 * single-quoted, double-quoted or as a literal block, depending on their shape and on whether
 * ResolvePlainScalar would take the text for another type.
 */
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "data/yaml.h"

namespace quolm::data {

namespace {

constexpr int kIndent = 4;
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

bool IsPrintableRune(int32_t rune) {
  if (rune < 0) return false;
  if (rune < 0x20) return rune == '\t' || rune == '\n';
  if (rune >= 0x7F && rune <= 0x9F) return false;
  if (rune == 0xFEFF || rune == 0x2028 || rune == 0x2029) return false;
  if (rune >= 0xD800 && rune <= 0xDFFF) return false;
  return rune != 0xFFFE && rune != 0xFFFF;
}

struct TextShape {
  bool printable = true;  // only printable code points, tab and line feed
  bool multi_line = false;
  bool has_tab = false;
  bool trailing_space_in_line = false;
};

// A blank before a line feed is noted here; one at the very end of the text is not, which is why
// String checks for that separately.
TextShape Analyze(std::string_view text) {
  TextShape shape;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = 0;
    int32_t rune = base::DecodeRune(text, pos, len);
    if (!IsPrintableRune(rune)) shape.printable = false;
    if (rune == '\n') {
      shape.multi_line = true;
      if (pos > 0 && (text[pos - 1] == ' ' || text[pos - 1] == '\t')) {
        shape.trailing_space_in_line = true;
      }
    }
    if (rune == '\t') shape.has_tab = true;
    pos += len;
  }
  return shape;
}

bool IsPlainSafe(std::string_view text, const TextShape& shape) {
  if (text.empty() || !shape.printable || shape.multi_line || shape.has_tab) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (text.starts_with("---") || text.starts_with("...")) return false;
  char first = text.front();
  if (kIndicators.find(first) != std::string_view::npos) {
    // '-', '?' and ':' mark structure before a space or at the end: "-a" can be plain, "-" and "-
    // a" cannot.
    bool followed_by_space = text.size() == 1 || text[1] == ' ';
    if (!(first == '-' || first == '?' || first == ':') || followed_by_space) return false;
  }
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return false;
  }
  // Text such as "true" or "12" would come back as a bool or an integer, so it must not be plain.
  return ResolvePlainScalar(text).IsString();
}

void AppendDoubleQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = 0;
    int32_t rune = base::DecodeRune(text, pos, len);
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (rune < 0) {
          // YAML text is Unicode: a byte that is not UTF-8 has no escape.
          out += "\\uFFFD";
        } else if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) {
          out += "\\x";
          out += kHex[rune >> 4];
          out += kHex[rune & 0xF];
        } else if (!IsPrintableRune(rune)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 0xF];
        } else {
          out.append(text.substr(pos, len));
        }
    }
    pos += len;
  }
  out += '"';
}

// Single quotes serve text that is a string by its content but breaks the plain syntax, like 'a:
// b'. Empty text, text that would read as another type, and text with tabs, line feeds or
// unprintable characters is double-quoted.
void AppendSingleLineString(std::string& out, std::string_view text, const TextShape& shape) {
  if (IsPlainSafe(text, shape)) {
    out.append(text);
  } else if (!text.empty() && shape.printable && !shape.multi_line && !shape.has_tab &&
             ResolvePlainScalar(text).IsString()) {
    out += '\'';
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  } else {
    AppendDoubleQuoted(out, text);
  }
}

std::string Pad(int width) { return std::string(static_cast<size_t>(width), ' '); }

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Writes `value` after a "key:" or "-" that is already on the line. `indent` is the column
  // of nested block content.
  void Nested(const Value& value, int indent) {
    if (IsBlock(value)) {
      out_ += '\n';
      out_ += Pad(indent);
      Block(value, indent);
    } else {
      out_ += ' ';
      Inline(value, indent);
      out_ += '\n';
    }
  }

  // A block collection whose first line starts at the current position, at column `indent`.
  void Block(const Value& value, int indent) {
    if (value.IsList()) {
      const ListRef& list = value.AsList();
      // The caller has already brought the output to column `indent`, so the first entry gets no
      // padding. [[1, 2]] is written as "- - 1" and then "  - 2".
      bool first = true;
      for (const Value& item : *list.items) {
        if (!first) out_ += Pad(indent);
        first = false;
        out_ += '-';
        if (IsBlock(item)) {
          // Nested collections start on the dash's line, two columns further in.
          out_ += ' ';
          Block(item, indent + 2);
        } else {
          out_ += ' ';
          // The value goes through float again so that it is formatted with float32 digits rather
          // than those of the wider double.
          if (list.kind == ListKind::kFloat32 && item.IsFloat()) {
            out_ += FloatText(static_cast<double>(static_cast<float>(item.AsFloat())), true);
          } else {
            Inline(item, indent + kIndent);
          }
          out_ += '\n';
        }
      }
      return;
    }
    bool first = true;
    auto entry = [&](const Value* key, std::string_view key_text, const Value& item) {
      if (!first) out_ += Pad(indent);
      first = false;
      if (key) {
        Inline(*key, 0);
      } else {
        // A string key stays on one line: line breaks in it are escaped, never written as a
        // literal block.
        AppendSingleLineString(out_, key_text, Analyze(key_text));
      }
      out_ += ':';
      Nested(item, indent + kIndent);
    };
    if (value.IsMap()) {
      for (const auto& [key, item] : value.AsMap().entries()) entry(nullptr, key, item);
      return;
    }
    // These entries come in the order they were added, so they are sorted by key text before
    // writing; equal texts keep their order. The comparison is textual, which puts 10 before 9.
    std::vector<std::pair<std::string, const std::pair<Value, Value>*>> sorted;
    for (const auto& pair : value.AsAnyKeyMap().map->entries) {
      sorted.emplace_back(ToText(pair.first), &pair);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, pair] : sorted) {
      if (pair->first.IsString()) {
        entry(nullptr, text, pair->second);
      } else {
        entry(&pair->first, text, pair->second);
      }
    }
  }

  void Document(const Value& value) {
    if (IsBlock(value)) {
      Block(value, 0);
    } else {
      Inline(value, 0);
      out_ += '\n';
    }
  }

  // Writes a value on the current line and leaves the final line break to the caller. A collection
  // gets here when IsBlock is false, so it is either null or empty, and the two are kept apart.
  void Inline(const Value& value, int indent) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        out_ += "null";
        return;
      case Value::Kind::kBool:
        out_ += value.AsBool() ? "true" : "false";
        return;
      case Value::Kind::kInt:
        out_ += std::to_string(value.AsInt());
        return;
      case Value::Kind::kFloat:
        out_ += FloatText(value.AsFloat(), false);
        return;
      case Value::Kind::kString:
        String(value.AsString(), indent);
        return;
      case Value::Kind::kMap:
      case Value::Kind::kAnyKeyMap:
        out_ += IsNullCollection(value) ? "null" : "{}";
        return;
      case Value::Kind::kList:
        out_ += IsNullCollection(value) ? "null" : "[]";
        return;
      case Value::Kind::kOpaque:
        String(ToText(value), indent);
        return;
    }
  }

 private:
  static bool IsNullCollection(const Value& value) {
    if (value.IsMap()) return value.AsMap().IsNull();
    if (value.IsAnyKeyMap()) return value.AsAnyKeyMap().map == nullptr;
    if (value.IsList()) return value.AsList().items == nullptr;
    return false;
  }

  // A true result promises a non-null collection with at least one entry; Block dereferences it
  // without checking.
  static bool IsBlock(const Value& value) {
    if (value.IsMap()) return value.AsMap().Size() > 0;
    if (value.IsAnyKeyMap()) {
      return value.AsAnyKeyMap().map && !value.AsAnyKeyMap().map->entries.empty();
    }
    if (value.IsList()) return value.AsList().items && !value.AsList().items->empty();
    return false;
  }

  static std::string FloatText(double value, bool is_float32) {
    if (std::isnan(value)) return ".nan";
    // These spellings are among the ones ResolvePlainScalar reads back as floats.
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    return is_float32 ? base::FormatFloat32(static_cast<float>(value)) : base::FormatFloat(value);
  }

  void String(std::string_view text, int indent) {
    TextShape shape = Analyze(text);
    // A literal block has no escapes, so multi-line text with unprintable characters falls back to
    // double quotes, as does text with blanks before a line break.
    if (shape.multi_line && shape.printable && !shape.trailing_space_in_line &&
        text.find('\r') == std::string_view::npos && !text.ends_with(' ')) {
      Literal(text, indent);
      return;
    }
    AppendSingleLineString(out_, text, shape);
  }

  // Literal block: "|-" without a final line break, "|" with one, "|+" with more; an
  // indentation digit when the first line starts with a space.
  void Literal(std::string_view text, int indent) {
    out_ += '|';
    // Without the digit, a reader would take the leading blanks as part of the indentation.
    if (text.front() == ' ' || text.front() == '\n') out_ += std::to_string(kIndent);
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    if (trailing == 0) out_ += '-';
    if (trailing > 1) out_ += '+';
    // "a\nb\n" has one trailing break: the body "a\nb" is written after "|", and the caller's line
    // break is the one that is kept. For "a\n\n" the marker is "|+" and one extra empty line
    // follows.
    std::string_view body = text.substr(0, text.size() - trailing);
    size_t start = 0;
    while (true) {
      size_t end = body.find('\n', start);
      std::string_view line =
          body.substr(start, end == std::string_view::npos ? body.npos : end - start);
      out_ += '\n';
      // Empty lines get no padding, so they add no trailing blanks to the output.
      if (!line.empty()) {
        out_ += Pad(indent);
        out_.append(line);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // Extra final line breaks show as empty lines kept by "+".
    for (size_t i = 1; i < trailing; ++i) out_ += '\n';
    // The caller writes the line break that ends the last line.
  }

  std::string& out_;
};

}  // namespace

std::string EncodeYAML(const Value& value) {
  std::string out;
  Writer writer(out);
  writer.Document(value);
  return out;
}

}  // namespace quolm::data
