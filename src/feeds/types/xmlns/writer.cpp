/*
 * Builds indented XML in one growing string and, when streaming is on, hands that string to a sink
 * in pieces as elements end. Elements open through NewLine and StartTag, and has_children_ then
 * decides whether an end tag stays on the line of its start tag or gets its own. No stack of open
 * names is kept, so the caller must match each Start with an End of the same name. A streaming
 * caller must call Finish last, or the remaining text is never handed over.
 */
#include "feeds/types/xmlns/writer.h"

#include <array>

#include "base/text.h"

namespace quolm::feeds::types::xmlns {
namespace {

bool IsXmlChar(int32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// What each ASCII byte is written as; empty for the bytes copied as they are. Plain text
// is copied in runs, since feeds escape whole page bodies.
constexpr std::array<std::string_view, 128> kAsciiEscapes = [] {
  std::array<std::string_view, 128> escapes{};
  // The replacement character is set for the whole control range first; tab, line feed and
  // carriage return then overwrite their entries, so this loop must stay ahead of them.
  for (int c = 0; c < 0x20; ++c) escapes[c] = "\xEF\xBF\xBD";
  escapes['\t'] = "&#x9;";
  escapes['\n'] = "&#xA;";
  escapes['\r'] = "&#xD;";
  escapes['&'] = "&amp;";
  escapes['<'] = "&lt;";
  escapes['>'] = "&gt;";
  escapes['"'] = "&#34;";
  escapes['\''] = "&#39;";
  return escapes;
}();

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the plain bytes not yet copied
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      const std::string_view escape = kAsciiEscapes[c];
      if (!escape.empty()) {
        out.append(text.data() + run, i - run);
        out.append(escape);
        // For "a<b" this copies "a", writes "&lt;" and sets run to 2; the append after the loop
        // then copies "b".
        run = i + 1;
      }
      ++i;
      continue;
    }
    size_t len = 0;
    const int32_t r = base::DecodeRune(text, i, len);
    if (r < 0 || !IsXmlChar(r)) {
      out.append(text.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      run = i + len;
    }
    i += len;
  }
  out.append(text.data() + run, text.size() - run);
}

void IndentWriter::NewLine() {
  // After a hand-over out_ is empty although lines precede it, so flushed_ is what keeps the line
  // break there.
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
  // The flag now describes the parent, which has at least this child; that is why one flag serves
  // every depth.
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

void IndentWriter::TextElements(std::string_view first, const Attrs& first_attrs,
                                std::string_view second, const Attrs& second_attrs,
                                std::string_view text) {
  std::string escaped;
  AppendEscaped(escaped, text);
  for (const auto& [name, attrs] :
       {std::pair{first, &first_attrs}, std::pair{second, &second_attrs}}) {
    NewLine();
    StartTag(name, *attrs);
    out_ += escaped;
    out_ += "</";
    out_ += name;
    out_ += '>';
    has_children_ = true;
    MaybeFlush();
  }
}

void IndentWriter::Raw(std::string_view xml) {
  NewLine();
  out_ += xml;
  has_children_ = true;
}

void IndentWriter::MaybeFlush() {
  if (!sink_ || out_.empty() || out_.size() < threshold_) return;
  if (!sink_error_) sink_error_ = sink_(out_);
  // The buffer is emptied even after the sink has failed, so text is dropped from then on instead
  // of piling up.
  out_.clear();
  flushed_ = true;
}

base::Error IndentWriter::Finish() {
  if (sink_ && !sink_error_ && !out_.empty()) sink_error_ = sink_(out_);
  // Without a sink the text stays in place for Take.
  if (sink_) out_.clear();
  return sink_error_;
}

}  // namespace quolm::feeds::types::xmlns
