/*
 * Parses XML with pugixml and adds expanded names and the exact source text of elements.
 * Document::Parse brings the input to UTF-8, loads it, then scans the same bytes again to record a
 * Span per start tag; InnerXml and OuterXml match a node to its span by the byte offset of its
 * name. ElementName and AttributeName resolve prefixes by walking up the ancestors. ReadExtension
 * combines these into a record of an element and its descendants.
 */
#include "feeds/types/xmlns/reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/fold.h"
#include "base/text.h"

namespace quolm::feeds::types::xmlns {

using base::EqualFold;
namespace {

size_t LineOf(std::string_view source, size_t offset) {
  offset = std::min(offset, source.size());
  return 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + offset, '\n'));
}

base::Error SyntaxError(std::string_view source, size_t offset, std::string_view what) {
  return base::Error::New(
      fmt::format("XML syntax error on line {}: {}", LineOf(source, offset), what));
}

// The encoding named by a leading declaration, or "".
std::string DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 5) != "<?xml") return "";
  // Without a "?>" `end` is npos, and the whole input is searched as if it were the declaration.
  const size_t end = bytes.find("?>");
  const std::string_view decl = bytes.substr(0, end);
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  // Steps over the eight letters of "encoding". In encoding="UTF-8" the loop then stops at the
  // opening quote, and the name runs up to the next quote of the same kind.
  size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t')) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "";
  const size_t close = decl.find(decl[i], i + 1);
  if (close == std::string_view::npos) return "";
  return std::string(decl.substr(i + 1, close - i - 1));
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A Latin-1 byte has the same number as its code point, so 0xE9 becomes U+00E9, two bytes in
  // UTF-8. The loop variable is unsigned because a signed char would turn bytes from 0x80 up into
  // negative values.
  for (unsigned char c : bytes) base::AppendRune(out, c);
  return out;
}

// When `end` is missing the result is the end of the text, which also ends the scan in Parse.
size_t SkipPast(std::string_view s, size_t from, std::string_view end) {
  const size_t at = s.find(end, from);
  return at == std::string_view::npos ? s.size() : at + end.size();
}

// The offset just past the ">" of a tag that starts at `from`, honouring quoted values.
size_t SkipTag(std::string_view s, size_t from) {
  // In <a b="x>y"> the first ">" lies inside quotes and is passed over; the second one ends the
  // tag.
  char quote = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

// A document type declaration may hold an internal subset in brackets, with its own
// comments and quoted literals.
size_t SkipDoctype(std::string_view s, size_t from) {
  char quote = 0;
  // In <!DOCTYPE a [<!ENTITY b "c">]> the first ">" ends the inner declaration. The doctype ends
  // at a ">" met with no bracket open.
  int brackets = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (s.compare(i, 4, "<!--") == 0) {
      // Skipping the comment whole keeps an apostrophe in it from opening a quote. The -1 makes up
      // for the loop's ++i.
      i = SkipPast(s, i + 4, "-->") - 1;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return i + 1;
    }
  }
  return s.size();
}

}  // namespace

base::Result<std::unique_ptr<Document>> Document::Parse(std::string_view bytes) {
  auto doc = std::make_unique<Document>();
  // The byte order mark goes first because DeclaredEncoding expects "<?xml" at the very start.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string encoding = DeclaredEncoding(bytes);
  // Text without a declared encoding is taken as UTF-8. ASCII is a subset of it, so those bytes
  // need no conversion.
  if (encoding.empty() || EqualFold(encoding, "utf-8") || EqualFold(encoding, "utf8") ||
      EqualFold(encoding, "us-ascii") || EqualFold(encoding, "ascii")) {
    doc->source_.assign(bytes);
  } else if (EqualFold(encoding, "iso-8859-1") || EqualFold(encoding, "latin1") ||
             EqualFold(encoding, "latin-1")) {
    doc->source_ = Latin1ToUtf8(bytes);
  } else {
    return base::Error::New("xml: encoding " + base::Quote(encoding) +
                            " declared but not supported");
  }

  const std::string& src = doc->source_;
  // parse_ws_pcdata keeps text that is only whitespace, which CharData then returns as it stands.
  const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;
  // load_buffer works on a copy, so source_ keeps the original text that the spans refer to.
  // Naming UTF-8 outright rules out a conversion, so the parser's offsets are also offsets into
  // source_.
  const pugi::xml_parse_result parsed =
      doc->doc_.load_buffer(src.data(), src.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return SyntaxError(src, static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)),
                       parsed.description());
  }

  // One pass over the source finds where every element's content begins and ends; the parser
  // keeps no such positions.
  std::vector<size_t> open;  // indexes into spans_
  const std::string_view s = src;
  size_t i = 0;
  while (i < s.size()) {
    const size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    // The longer openings are tested before "<!", which would otherwise match comments and CDATA
    // sections as well. Skipping those whole keeps any "<" inside them from being taken for a tag.
    if (s.compare(lt, 4, "<!--") == 0) {
      i = SkipPast(s, lt + 4, "-->");
    } else if (s.compare(lt, 9, "<![CDATA[") == 0) {
      i = SkipPast(s, lt + 9, "]]>");
    } else if (s.compare(lt, 2, "<?") == 0) {
      i = SkipPast(s, lt + 2, "?>");
    } else if (s.compare(lt, 2, "<!") == 0) {
      i = SkipDoctype(s, lt + 2);
    } else if (s.compare(lt, 2, "</") == 0) {
      i = SkipTag(s, lt + 2);
      if (!open.empty()) {
        // The parser has already accepted the text, so an end tag belongs to the element opened
        // last.
        Span& span = doc->spans_[open.back()];
        span.inner_end = lt;
        span.end = i;
        open.pop_back();
      }
    } else {
      i = SkipTag(s, lt + 1);
      const bool empty = i >= 2 && s[i - 2] == '/';
      // For <a>xy</a> at offset 0 the name is at 1 and the content starts at 3; the end tag later
      // sets inner_end to 5 and end to 9. An empty element such as <a/> keeps these first values,
      // which give empty content. Spans are added in source order, so they stay sorted by
      // name_offset, as the binary search in Find requires.
      doc->spans_.push_back(Span{lt + 1, lt, i, i, i});
      if (!empty) {
        // An index is kept, not a pointer, because spans_ may reallocate as it grows.
        open.push_back(doc->spans_.size() - 1);
        // Exactly kMaxDepth open elements are still accepted. The limit also bounds functions that
        // recurse over the tree afterwards.
        if (open.size() > static_cast<size_t>(kMaxDepth)) {
          return SyntaxError(s, lt,
                             fmt::format("elements nested deeper than {} levels", kMaxDepth));
        }
      }
    }
  }
  return doc;
}

const Document::Span* Document::Find(const pugi::xml_node& element) const {
  const ptrdiff_t offset = element.offset_debug();
  if (offset < 0) return nullptr;
  // lower_bound gives the first span at or after the offset, so the equality check below is needed
  // to reject a node that has no span of its own.
  const auto it =
      std::lower_bound(spans_.begin(), spans_.end(), static_cast<size_t>(offset),
                       [](const Span& span, size_t value) { return span.name_offset < value; });
  if (it == spans_.end() || it->name_offset != static_cast<size_t>(offset)) return nullptr;
  return &*it;
}

// The view points into source_ and must not outlive the document. An element without a span gives
// an empty view.
std::string_view Document::InnerXml(const pugi::xml_node& element) const {
  const Span* span = Find(element);
  if (span == nullptr) return {};
  return std::string_view(source_).substr(span->inner_begin, span->inner_end - span->inner_begin);
}

std::string_view Document::OuterXml(const pugi::xml_node& element) const {
  const Span* span = Find(element);
  if (span == nullptr) return {};
  return std::string_view(source_).substr(span->start, span->end - span->start);
}

namespace {

// The URI bound to `prefix` ("" for the default namespace) by the nearest declaration on the
// element or its ancestors; `found` tells whether any declaration binds it.
std::string LookupNamespace(pugi::xml_node element, std::string_view prefix, bool& found) {
  const std::string attr_name = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
    // The walk stops at the nearest declaration, even an empty one: xmlns="" on an inner element
    // takes it out of an outer default namespace.
    if (pugi::xml_attribute a = n.attribute(attr_name.c_str())) {
      found = true;
      return a.value();
    }
  }
  found = false;
  return "";
}

std::pair<std::string_view, std::string_view> SplitQName(std::string_view qname) {
  const size_t colon = qname.find(':');
  // Names such as ":a" and "a:" count as having no prefix and stay whole. "a:b:c" splits at the
  // first colon into "a" and "b:c".
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) {
    return {"", qname};
  }
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

}  // namespace

Name ElementName(const pugi::xml_node& element) {
  auto [prefix, local] = SplitQName(element.name());
  // The prefix "xml" is bound by the XML namespaces standard itself and needs no declaration.
  if (prefix == "xml") return Name{std::string(kXmlNamespace), std::string(local)};
  bool found = false;
  std::string space = LookupNamespace(element, prefix, found);
  if (!found && !prefix.empty()) space = std::string(prefix);
  return Name{std::move(space), std::string(local)};
}

Name AttributeName(const pugi::xml_node& element, const pugi::xml_attribute& attr) {
  auto [prefix, local] = SplitQName(attr.name());
  // Unlike an element, an attribute without a prefix does not take the default namespace.
  if (prefix.empty()) return Name{"", std::string(local)};
  if (prefix == "xmlns") return Name{"xmlns", std::string(local)};
  if (prefix == "xml") return Name{std::string(kXmlNamespace), std::string(local)};
  bool found = false;
  std::string space = LookupNamespace(element, prefix, found);
  if (!found) space = std::string(prefix);
  return Name{std::move(space), std::string(local)};
}

std::string CharData(const pugi::xml_node& element) {
  std::string text;
  // Joins only the direct pieces of text: <a>x<b>y</b>z</a> gives "xz".
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

base::Result<Extension> ReadExtension(const Document& doc, const pugi::xml_node& element,
                                      int depth) {
  if (depth > kMaxDepth) {
    return base::Error::New(fmt::format("xml: elements nested deeper than {} levels", kMaxDepth));
  }
  Extension ext;
  ext.xml_name = ElementName(element);
  for (pugi::xml_attribute attr : element.attributes()) {
    ext.attrs.push_back(Attr{AttributeName(element, attr), attr.value()});
  }
  ext.text = CharData(element);
  // Copied because the record can outlive the document, as it does after OPML::Unmarshal. The text
  // of nested elements is held again in each record above them.
  ext.inner_xml = std::string(doc.InnerXml(element));
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    auto read = ReadExtension(doc, child, depth + 1);
    // One failing descendant fails the whole record; no partial one is returned.
    if (!read.ok()) return read.error();
    ext.extensions.items.push_back(std::move(read).value());
  }
  return ext;
}

}  // namespace quolm::feeds::types::xmlns
