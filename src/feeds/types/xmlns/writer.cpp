#include "feeds/types/xmlns/writer.h"

#include "base/text.h"

namespace quolm::feeds::types::xmlns {
namespace {

bool IsXmlChar(int32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// Printable ASCII other than the five markup characters: copied in runs, since feeds escape
// whole page bodies and byte-by-byte appends dominated writing them.
bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && IsPlain(static_cast<unsigned char>(text[run]))) ++run;
    if (run != i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = text[i];
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&#34;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\t':
          out += "&#x9;";
          break;
        case '\n':
          out += "&#xA;";
          break;
        case '\r':
          out += "&#xD;";
          break;
        default:
          if (IsXmlChar(c)) {
            out += static_cast<char>(c);
          } else {
            out += "\xEF\xBF\xBD";
          }
      }
      ++i;
      continue;
    }
    size_t len = 0;
    const int32_t r = base::DecodeRune(text, i, len);
    if (r < 0 || !IsXmlChar(r)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

void IndentWriter::NewLine() {
  if (!out_.empty() || flushed_) out_ += '\n';
  out_ += prefix_;
  for (int i = 0; i < depth_; ++i) out_ += indent_;
}

void IndentWriter::StartTag(std::string_view name, const Attrs& attrs) {
  out_ += '<';
  out_ += name;
  for (const auto& [key, value] : attrs) {
    out_ += ' ';
    out_ += key;
    out_ += "=\"";
    AppendEscaped(out_, value);
    out_ += '"';
  }
  out_ += '>';
}

void IndentWriter::Start(std::string_view name, const Attrs& attrs) {
  NewLine();
  StartTag(name, attrs);
  ++depth_;
  has_children_ = false;
}

void IndentWriter::End(std::string_view name) {
  --depth_;
  if (has_children_) NewLine();
  out_ += "</";
  out_ += name;
  out_ += '>';
  has_children_ = true;
  MaybeFlush();
}

void IndentWriter::TextElement(std::string_view name, std::string_view text, const Attrs& attrs) {
  NewLine();
  StartTag(name, attrs);
  AppendEscaped(out_, text);
  out_ += "</";
  out_ += name;
  out_ += '>';
  has_children_ = true;
  MaybeFlush();
}

void IndentWriter::Raw(std::string_view xml) {
  NewLine();
  out_ += xml;
  has_children_ = true;
}

void IndentWriter::MaybeFlush() {
  if (!sink_ || out_.empty() || out_.size() < threshold_) return;
  if (!sink_error_) sink_error_ = sink_(out_);
  out_.clear();
  flushed_ = true;
}

base::Error IndentWriter::Finish() {
  if (sink_ && !sink_error_ && !out_.empty()) sink_error_ = sink_(out_);
  if (sink_) out_.clear();
  return sink_error_;
}

}  // namespace quolm::feeds::types::xmlns
