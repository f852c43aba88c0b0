// Writing feed documents as indented XML: one element per line, a prefix and one indent unit
// per nesting level, empty elements as start and end tag, text and values escaped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quolm::feeds::types::xmlns {

// Appends text escaped for character data and attribute values alike: & < > " ' as entity
// or character references, tab, line feed and carriage return as character references (so
// that a value never breaks the one-element-per-line form), and characters XML cannot hold
// (controls, invalid UTF-8, U+FFFE/U+FFFF) as U+FFFD.
void AppendEscaped(std::string& out, std::string_view text);

using Attrs = std::vector<std::pair<std::string_view, std::string_view>>;

class IndentWriter {
 public:
  IndentWriter(std::string_view prefix, std::string_view indent)
      : prefix_(prefix), indent_(indent) {}

  void Start(std::string_view name, const Attrs& attrs = {});
  void End(std::string_view name);
  // A whole element holding only text.
  void TextElement(std::string_view name, std::string_view text, const Attrs& attrs = {});
  // Two sibling elements holding the same text, which is escaped once (a feed entry's summary
  // is often its whole content).
  void TextElements(std::string_view first, const Attrs& first_attrs, std::string_view second,
                    const Attrs& second_attrs, std::string_view text);
  // Raw XML on a line of its own at the current level, written unchanged.
  void Raw(std::string_view xml);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

  // Hands the text written so far to `sink` whenever it exceeds `threshold` bytes (checked as
  // elements end), so that a large document streams through a bounded buffer. The first
  // error of the sink stops further hand-overs; Finish passes on what is left and that error.
  using Sink = std::function<base::Error(std::string_view)>;
  void StreamTo(Sink sink, size_t threshold) {
    sink_ = std::move(sink);
    threshold_ = threshold;
  }
  base::Error Finish();

 private:
  void NewLine();
  void StartTag(std::string_view name, const Attrs& attrs);
  void MaybeFlush();

  std::string prefix_;
  std::string indent_;
  std::string out_;
  int depth_ = 0;
  // Whether the innermost open element got a line of its own content yet.
  bool has_children_ = false;
  Sink sink_;
  size_t threshold_ = 0;
  base::Error sink_error_;
  // Whether text was handed to the sink: the first line takes no line break before it.
  bool flushed_ = false;
};

}  // namespace quolm::feeds::types::xmlns
