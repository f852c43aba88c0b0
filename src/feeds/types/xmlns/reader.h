// Reading feed documents: XML parsing that keeps the source bytes (for raw inner XML),
// namespace resolution from the xmlns declarations in scope, and extension elements.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "feeds/types/xmlns/extension.h"

namespace quolm::feeds::types::xmlns {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Element nesting deeper than this is refused, so that reading extensions recursively can
// never exhaust the stack.
inline constexpr int kMaxDepth = 1000;

// A parsed document together with its source and the byte range of every element's content.
class Document {
 public:
  // Parses UTF-8 XML (a declaration naming another encoding is refused). Errors read
  // "XML syntax error on line N: description".
  static base::Result<std::unique_ptr<Document>> Parse(std::string_view bytes);

  pugi::xml_node Root() const { return doc_.document_element(); }
  // The raw XML between the start and end tag of `element`, exactly as in the source.
  std::string_view InnerXml(const pugi::xml_node& element) const;
  // The raw XML of `element` itself, from "<" to the end of its end tag.
  std::string_view OuterXml(const pugi::xml_node& element) const;

 private:
  struct Span {
    size_t name_offset;  // just after "<"
    size_t start;        // offset of "<"
    size_t inner_begin;
    size_t inner_end;
    size_t end;  // just after the end tag
  };
  const Span* Find(const pugi::xml_node& element) const;

  std::string source_;
  pugi::xml_document doc_;
  std::vector<Span> spans_;  // in document order of their start
};

// The element's expanded name, its prefix resolved through the declarations in scope.
Name ElementName(const pugi::xml_node& element);
// An attribute's expanded name: unprefixed attributes are in no namespace.
Name AttributeName(const pugi::xml_node& element, const pugi::xml_attribute& attr);
// The character data directly inside an element (text and CDATA, not that of children).
std::string CharData(const pugi::xml_node& element);
// Reads an element and its descendants as an extension record.
base::Result<Extension> ReadExtension(const Document& doc, const pugi::xml_node& element,
                                      int depth = 0);

}  // namespace quolm::feeds::types::xmlns
