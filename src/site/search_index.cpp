#include "site/search_index.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/path.h"
#include "base/text.h"
#include "data/json.h"
#include "document/helpers.h"
#include "site/build.h"
#include "site/website.h"

namespace quolm::site {

using base::Error;
using data::TemplateData;
using data::Value;

namespace {

// Readers bump into the search index's format number when it changes incompatibly.
constexpr int64_t kFormatVersion = 1;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements whose content is never shown as text.
bool IsHidden(std::string_view tag) {
  return tag == "head" || tag == "title" || tag == "script" || tag == "style" ||
         tag == "template" || tag == "noscript";
}

// Elements whose text runs on with the text around them; every other tag separates words.
bool IsInline(std::string_view tag) {
  static constexpr std::array<std::string_view, 26> kInline = {
      "a",     "abbr", "b",      "bdi", "bdo", "cite", "code", "data", "del",
      "dfn",   "em",   "i",      "ins", "kbd", "mark", "q",    "s",    "samp",
      "small", "span", "strong", "sub", "sup", "time", "u",    "var"};
  return std::find(kInline.begin(), kInline.end(), tag) != kInline.end();
}

bool IsHeading(std::string_view tag) {
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// A start or end tag: its lower-cased name, whether it ends, and the raw attribute text.
struct Tag {
  std::string name;
  bool end = false;
  std::string_view attributes;
};

// Reads the tag that starts at `html[i]` ('<' followed by a letter or "/letter"); returns the
// position after its '>' (or the end of the text), skipping '>' inside quoted values.
size_t ReadTag(std::string_view html, size_t i, Tag& tag) {
  size_t j = i + 1;
  if (html[j] == '/') {
    tag.end = true;
    ++j;
  }
  size_t name_start = j;
  while (j < html.size() && !IsSpace(html[j]) && html[j] != '>' && html[j] != '/') ++j;
  tag.name = base::AsciiLowerCase(html.substr(name_start, j - name_start));
  size_t attr_start = j;
  char quote = 0;
  while (j < html.size()) {
    char c = html[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
    ++j;
  }
  tag.attributes = html.substr(attr_start, j - attr_start);
  return j < html.size() ? j + 1 : j;
}

// Whether the attributes give the class "ln", the line-number cell of a numbered code block.
bool HasLineNumberClass(std::string_view attributes) {
  size_t at = attributes.find("class=");
  if (at == std::string_view::npos) return false;
  std::string_view rest = attributes.substr(at + 6);
  if (rest.empty()) return false;
  std::string_view value;
  if (rest[0] == '"' || rest[0] == '\'') {
    size_t close = rest.find(rest[0], 1);
    value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    size_t end = 0;
    while (end < rest.size() && !IsSpace(rest[end]) && rest[end] != '>') ++end;
    value = rest.substr(0, end);
  }
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && IsSpace(value[pos])) ++pos;
    size_t end = pos;
    while (end < value.size() && !IsSpace(value[end])) ++end;
    if (value.substr(pos, end - pos) == "ln") return true;
    pos = end;
  }
  return false;
}

// Decodes the character reference at `html[i]` ('&') into `out`; returns the position after
// it, or i + 1 with a literal "&" when there is no complete reference.
size_t DecodeReference(std::string_view html, size_t i, std::string& out) {
  size_t semi = html.find(';', i + 1);
  if (semi == std::string_view::npos || semi - i > 40 || semi == i + 1) {
    out += '&';
    return i + 1;
  }
  std::string_view name = html.substr(i + 1, semi - i - 1);
  if (name[0] == '#') {
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
      out += '&';
      return i + 1;
    }
    int64_t value = 0;
    for (char c : digits) {
      int d = hex ? base::HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0) {
        out += '&';
        return i + 1;
      }
      value = std::min<int64_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    bool valid = value > 0 && value < 0x110000 && (value < 0xD800 || value > 0xDFFF);
    base::AppendRune(out, valid ? static_cast<int32_t>(value) : 0xFFFD);
    return semi + 1;
  }
  for (char c : name) {
    if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9')) {
      out += '&';
      return i + 1;
    }
  }
  if (name == "amp") {
    out += '&';
  } else if (name == "lt") {
    out += '<';
  } else if (name == "gt") {
    out += '>';
  } else if (name == "quot") {
    out += '"';
  } else if (name == "apos") {
    out += '\'';
  } else if (name == "nbsp") {
    out += ' ';
  } else {
    // The other names are rare in converted Markdown; the HTML parser knows them all.
    out += document::UnescapeHTML(html.substr(i, semi + 1 - i));
  }
  return semi + 1;
}

// Collapses white space runs to one space, drops it at both ends and cuts the text to at
// most `max` bytes, at a character boundary and, when one is near, between words.
std::string Tidy(std::string_view text, size_t max) {
  std::string out;
  out.reserve(std::min(text.size(), max + 8));
  bool space = false;
  for (char c : text) {
    if (IsSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
    if (out.size() > max) break;
  }
  if (out.size() <= max) return out;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  size_t word = out.rfind(' ', cut);
  if (word != std::string::npos && cut - word < 32) cut = word;
  out.resize(cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

PageText ExtractPageText(std::string_view html, const SearchIndexLimits& limits) {
  PageText out;
  std::string text;
  std::string heading;
  std::string hidden;         // the hidden element being skipped, or empty
  int hidden_depth = 0;       // its nesting within itself
  int line_number_spans = 0;  // spans open inside a skipped line-number span
  std::string heading_tag;    // the heading being read, or empty
  // Slightly more than the bound is kept, so that the cut can find a word boundary.
  const size_t keep = limits.max_text_bytes + 64;
  auto add_text = [&](std::string_view piece) {
    if (text.size() < keep) text.append(piece);
    if (!heading_tag.empty() && heading.size() < limits.max_heading_bytes + 64) {
      heading.append(piece);
    }
  };
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<' && html.substr(i).starts_with("<!--")) {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (c == '<' && i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
      size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    bool starts_tag = c == '<' && i + 1 < html.size() &&
                      (IsAsciiAlpha(html[i + 1]) ||
                       (html[i + 1] == '/' && i + 2 < html.size() && IsAsciiAlpha(html[i + 2])));
    if (!starts_tag) {
      if (!hidden.empty() || line_number_spans > 0) {
        ++i;
      } else if (c == '&') {
        std::string decoded;
        i = DecodeReference(html, i, decoded);
        add_text(decoded);
      } else {
        size_t end = i + 1;
        while (end < html.size() && html[end] != '<' && html[end] != '&') ++end;
        add_text(html.substr(i, end - i));
        i = end;
      }
      continue;
    }
    Tag tag;
    i = ReadTag(html, i, tag);
    if (!hidden.empty()) {
      if (tag.name == hidden) hidden_depth += tag.end ? -1 : 1;
      if (hidden_depth == 0) hidden.clear();
      continue;
    }
    if (tag.name == "script" || tag.name == "style") {
      // Their text is raw: a "<" inside is no tag, only their own end tag ends them.
      if (tag.end) continue;
      std::string close = "</" + tag.name;
      size_t at = i;
      while (at < html.size()) {
        size_t lt = html.find("</", at);
        if (lt == std::string_view::npos) {
          at = html.size();
          break;
        }
        if (base::AsciiLowerCase(html.substr(lt, close.size())) == close) {
          at = lt;
          break;
        }
        at = lt + 2;
      }
      i = at;
      continue;
    }
    if (line_number_spans > 0) {
      if (tag.name == "span") line_number_spans += tag.end ? -1 : 1;
      continue;
    }
    if (!tag.end && IsHidden(tag.name)) {
      hidden = tag.name;
      hidden_depth = 1;
      continue;
    }
    if (!tag.end && tag.name == "span" && HasLineNumberClass(tag.attributes)) {
      line_number_spans = 1;
      continue;
    }
    if (IsHeading(tag.name)) {
      if (!tag.end && heading_tag.empty()) {
        heading_tag = tag.name;
        heading.clear();
      } else if (tag.end && tag.name == heading_tag) {
        std::string h = Tidy(heading, limits.max_heading_bytes);
        if (!h.empty() && out.headings.size() < limits.max_headings) {
          out.headings.push_back(std::move(h));
        }
        heading_tag.clear();
      }
    }
    if (!IsInline(tag.name)) add_text(" ");
  }
  out.text = Tidy(text, limits.max_text_bytes);
  return out;
}

Error WriteSearchIndex(Build& build, const std::vector<Asset>& assets, std::ostream& w) {
  const Website& website = *build.website;
  for (const Asset& a : assets) {
    if (a.public_path.substr(a.public_path.empty() ? 0 : 1) == kSearchIndexName) {
      return Error::New("search index: the site has a file of its own at " +
                        base::Quote(std::string(kSearchIndexName)) + " (" +
                        base::Quote(website.RelativePath(a.source_path)) +
                        "); remove it or turn off config.search_index");
    }
  }
  std::vector<const Page*> listed;
  for (const auto& p : website.pages.items) {
    if (p->draft || p->unlisted || !p->redirect.empty() || p->path.empty()) continue;
    listed.push_back(p.get());
  }
  const SearchIndexLimits limits;
  std::vector<Value> entries(listed.size());
  std::vector<Error> errors(listed.size());
  tbb::parallel_for(size_t{0}, listed.size(), [&](size_t k) {
    const Page& page = *listed[k];
    std::string html;
    if (page.is_static) {
      auto bytes = base::ReadRegularFile(page.uri.path, base::kMaxDataFileBytes);
      if (!bytes.ok()) {
        errors[k] = bytes.error();
        return;
      }
      html = std::move(*bytes);
    } else {
      auto texts = page.ReadTexts();
      if (!texts.ok()) {
        errors[k] = texts.error();
        return;
      }
      html = texts->content.str();
    }
    PageText found = ExtractPageText(html, limits);
    std::string title = Tidy(page.title, limits.max_title_bytes);
    bool valid = base::IsValidUtf8(title) && base::IsValidUtf8(found.text);
    std::vector<Value> headings;
    for (auto& h : found.headings) {
      valid = valid && base::IsValidUtf8(h);
      headings.emplace_back(std::move(h));
    }
    if (!valid) {
      build.warnings.Add(w, website.RelativePath(page.uri.path), 0,
                         "invalid UTF-8 replaced with U+FFFD in the search index");
    }
    TemplateData entry = TemplateData::New();
    entry.Put("title", Value(std::move(title)));
    entry.Put("path", Value(page.path));
    entry.Put("headings", Value::List(data::ListKind::kString, std::move(headings)));
    entry.Put("text", Value(std::move(found.text)));
    entries[k] = Value(entry);
  });
  for (const Error& err : errors) {
    if (err) return err;
  }
  TemplateData index = TemplateData::New();
  index.Put("version", Value(kFormatVersion));
  index.Put("pages", Value::List(data::ListKind::kMap, std::move(entries)));
  data::JSONOptions options;
  options.escape_html = false;
  auto json = data::EncodeJSON(Value(index), options);
  if (!json.ok()) return json.error();
  auto abs = build.AbsolutePath(kSearchIndexName);
  if (!abs.ok()) return abs.error();
  if (Error err = base::MkdirAll(base::DirPath(*abs), 0755)) return err;
  return build.WriteFile(*abs, *json + "\n", w);
}

}  // namespace quolm::site
