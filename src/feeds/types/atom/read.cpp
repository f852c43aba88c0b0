/*
 * Reads Atom XML into the feed model. Unmarshal parses the bytes, checks the root element and
 * walks its children, passing links, authors and entries to a Reader that shares the parsed
 * document and the feed's quolmgraph namespace. Elements without a field of their own are kept as
 * extensions. Lists grow in document order, while a repeated single-valued element overwrites the
 * earlier one. The first error ends the whole read.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/space.h"
#include "base/text.h"
#include "feeds/types/atom/atom.h"
#include "feeds/types/xmlns/reader.h"

namespace quolm::feeds::types::atom {
namespace {

using xmlns::Document;

// Holds the document by reference, so it must not outlive the parsed document in Unmarshal.
struct Reader {
  const Document& doc;
  std::string graph_namespace;  // as declared by the feed

  bool IsAtom(const xmlns::Name& name) const {
    return name.space.empty() || name.space == kNamespace;
  }
  // Accepts our namespace, the bare word "quolmgraph", or whatever the feed bound to that prefix.
  // Without the test for empty, a feed that declares nothing would make every element without a
  // namespace match.
  bool IsGraph(const xmlns::Name& name) const {
    return name.space == kQuolmGraphNamespace || name.space == "quolmgraph" ||
           (!graph_namespace.empty() && name.space == graph_namespace);
  }

  base::Error AddExtension(pugi::xml_node child, xmlns::Extensions& list) const {
    auto ext = xmlns::ReadExtension(doc, child, 2);
    if (!ext.ok()) return ext.error();
    list.items.push_back(std::move(ext).value());
    return {};
  }

  base::Result<Link> ReadLink(pugi::xml_node element) const {
    Link link;
    for (pugi::xml_attribute attr : element.attributes()) {
      const xmlns::Name name = xmlns::AttributeName(element, attr);
      // A prefixed attribute such as x:href must not overwrite the link's own href.
      if (!name.space.empty()) continue;
      if (name.local == "rel") link.rel = attr.value();
      if (name.local == "href") link.href = attr.value();
      if (name.local == "type") link.type = attr.value();
      if (name.local == "hreflang") link.hreflang = attr.value();
      if (name.local == "title") link.title = attr.value();
      if (name.local == "length") {
        const std::string_view text = base::TrimSpace(attr.value());
        // A blank length counts as absent and leaves 0. This also guarantees that text[0] below
        // exists.
        if (text.empty()) continue;
        const auto n = base::ParseInt(text);
        // Surrounding space is already gone, so " 120 " reads as 120, while "-5" and "+5" are
        // errors that fail the whole feed.
        if (!n || *n < 0 || text[0] == '+') {
          return base::Error::New("strconv.ParseUint: parsing " + base::Quote(text) +
                                  ": invalid syntax");
        }
        link.length = static_cast<uint64_t>(*n);
      }
    }
    return link;
  }

  // Fills the fields from the direct children and, in the same pass, cuts the source text of those
  // children out of the raw content. Children that match no field stay in inner_xml.
  Author ReadAuthor(pugi::xml_node element) const {
    Author a;
    // The raw content without the elements read into fields.
    const std::string_view inner = doc.InnerXml(element);
    const char* const inner_begin = inner.data();
    std::string rest;
    size_t pos = 0;
    for (pugi::xml_node child : element.children()) {
      if (child.type() != pugi::node_element) continue;
      const xmlns::Name name = xmlns::ElementName(child);
      std::string* field = nullptr;
      if (IsAtom(name)) {
        if (name.local == "name") field = &a.name;
        if (name.local == "uri") field = &a.uri;
        if (name.local == "email") field = &a.email;
      } else if (IsGraph(name)) {
        if (name.local == "username") field = &a.username;
        if (name.local == "favicon") field = &a.favicon;
      }
      if (field == nullptr) continue;
      *field = xmlns::CharData(child);
      const std::string_view outer = doc.OuterXml(child);
      if (outer.empty() || inner_begin == nullptr) continue;
      // The offset has meaning only because both views point into the same source text.
      const size_t at = static_cast<size_t>(outer.data() - inner_begin);
      // A range that starts before pos or runs past the inner text is left in place, which keeps
      // the substr calls within bounds.
      if (at < pos || at + outer.size() > inner.size()) continue;
      // Copies the gap since the last cut. For `<x/><name>Al</name><y/>` the name starts at 4 and
      // is 15 bytes long, so bytes 0 to 4 are copied, pos becomes 19, and the tail after the loop
      // adds `<y/>`.
      rest.append(inner.substr(pos, at - pos));
      pos = at + outer.size();
    }
    if (pos < inner.size()) rest.append(inner.substr(pos));
    const std::string_view trimmed = base::TrimSpace(rest);
    a.inner_xml = std::string(trimmed);
    return a;
  }

  static Text ReadText(pugi::xml_node element) {
    Text t;
    for (pugi::xml_attribute attr : element.attributes()) {
      // The name is compared with its prefix, so only a plain type attribute counts.
      if (std::string_view(attr.name()) == "type") t.type = attr.value();
    }
    t.body = xmlns::CharData(element);
    return t;
  }

  base::Result<Entry> ReadEntry(pugi::xml_node element) const {
    Entry e;
    for (pugi::xml_node child : element.children()) {
      if (child.type() != pugi::node_element) continue;
      const xmlns::Name name = xmlns::ElementName(child);
      const std::string& n = name.local;
      // The namespace is tested before the local name, so a title from another vocabulary becomes
      // an extension and does not replace the entry's title.
      if (!IsAtom(name)) {
        if (base::Error err = AddExtension(child, e.extensions)) return err;
      } else if (n == "title") {
        e.title = xmlns::CharData(child);
      } else if (n == "id") {
        e.id = xmlns::CharData(child);
      } else if (n == "link") {
        auto link = ReadLink(child);
        if (!link.ok()) return link.error();
        e.links.push_back(std::move(link).value());
      } else if (n == "published") {
        e.published = xmlns::CharData(child);
      } else if (n == "updated") {
        e.updated = xmlns::CharData(child);
      } else if (n == "author") {
        e.authors.push_back(ReadAuthor(child));
      } else if (n == "contributor") {
        e.contributors.push_back(ReadAuthor(child));
      } else if (n == "summary") {
        e.summary = ReadText(child);
      } else if (n == "content") {
        e.content = ReadText(child);
      } else if (base::Error err = AddExtension(child, e.extensions)) {
        return err;
      }
    }
    return e;
  }
};

}  // namespace

base::Result<Atom> Atom::Unmarshal(std::string_view bytes) {
  auto parsed = Document::Parse(bytes);
  if (!parsed.ok()) return parsed.error();
  // A reference into parsed, which must stay alive while the reader and the nodes are in use.
  const Document& doc = **parsed;
  const pugi::xml_node root = doc.Root();
  const xmlns::Name root_name = xmlns::ElementName(root);
  // Only the local name is checked, so a feed root in another namespace passes. An rss root fails
  // here.
  if (root_name.local != "feed") {
    return base::Error::New("expected element type <feed> but have <" + root_name.local + ">");
  }
  Atom atom;
  // A missing attribute gives an empty string in pugixml, so xmlns is then empty.
  atom.xmlns = root.attribute("xmlns:quolmgraph").value();
  Reader reader{doc, atom.xmlns};
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const xmlns::Name name = xmlns::ElementName(child);
    const std::string& n = name.local;
    if (!reader.IsAtom(name)) {
      if (base::Error err = reader.AddExtension(child, atom.extensions)) return err;
    } else if (n == "title") {
      atom.title = xmlns::CharData(child);
    } else if (n == "subtitle") {
      atom.subtitle = xmlns::CharData(child);
    } else if (n == "id") {
      atom.id = xmlns::CharData(child);
    } else if (n == "link") {
      auto link = reader.ReadLink(child);
      if (!link.ok()) return link.error();
      atom.links.push_back(std::move(link).value());
    } else if (n == "author") {
      atom.authors.push_back(reader.ReadAuthor(child));
    } else if (n == "entry") {
      auto entry = reader.ReadEntry(child);
      if (!entry.ok()) return entry.error();
      atom.entries.push_back(std::move(entry).value());
    } else if (n == "updated") {
      atom.updated = xmlns::CharData(child);
    } else if (base::Error err = reader.AddExtension(child, atom.extensions)) {
      return err;
    }
  }
  // The origin stays unset, so Link on the result has no fallback to the site root until the
  // caller sets one.
  return atom;
}

}  // namespace quolm::feeds::types::atom
