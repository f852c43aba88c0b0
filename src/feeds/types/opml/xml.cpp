/*
 * Reads an OPML document from XML and writes it back. Unmarshal parses the bytes, checks the root
 * element and passes head and body to a Reader, which sorts child elements by namespace: those in
 * the root's namespace fill the model, others become extensions. ReadOutlines and ReadOutline call
 * each other to go down the tree, and WriteOutline recurses over it when writing.
 */
#include <string>

#include "base/space.h"
#include "base/text.h"
#include "feeds/types/opml/opml.h"
#include "feeds/types/xmlns/reader.h"
#include "feeds/types/xmlns/writer.h"

namespace quolm::feeds::types::opml {
namespace {

using xmlns::Document;

// The boolean forms the format has always accepted: 1 t T TRUE true True and their opposites.
base::Error ParseBool(std::string_view raw, bool& out) {
  const std::string_view text = base::TrimSpace(raw);
  // An empty or blank value counts as false, so isComment="" is no error.
  if (text.empty()) {
    out = false;
    return {};
  }
  // Spellings are compared exactly: "true" passes, while "tRUE" and "yes" end in the error below.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) {
      out = true;
      return {};
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) {
      out = false;
      return {};
    }
  }
  return base::Error::New("strconv.ParseBool: parsing " + base::Quote(text) + ": invalid syntax");
}

// Holds a reference to the parsed document, so it must not outlive it. If the root declares no
// namespace, `space` is "" and plain elements such as <outline> are the format's own, while a
// prefixed <itunes:image> is an extension.
struct Reader {
  const Document& doc;
  std::string space;  // the root's namespace; children elsewhere are extensions

  bool Own(const xmlns::Name& name) const { return name.space == space; }

  base::Error AddExtension(pugi::xml_node child, xmlns::Extensions& list) const {
    auto ext = xmlns::ReadExtension(doc, child);
    if (!ext.ok()) return ext.error();
    list.items.push_back(std::move(ext).value());
    return {};
  }

  base::Error ReadHead(pugi::xml_node element, Head& head) const {
    for (pugi::xml_node child : element.children()) {
      // The parser keeps whitespace text, so the line breaks and indentation between elements show
      // up as children here.
      if (child.type() != pugi::node_element) continue;
      const xmlns::Name name = xmlns::ElementName(child);
      if (!Own(name)) {
        if (base::Error err = AddExtension(child, head.extensions)) return err;
        continue;
      }
      const std::string& n = name.local;
      std::string* field = n == "title"          ? &head.title
                           : n == "ownerId"      ? &head.owner_id
                           : n == "ownerName"    ? &head.owner_name
                           : n == "ownerEmail"   ? &head.owner_email
                           : n == "dateCreated"  ? &head.date_created
                           : n == "dateModified" ? &head.date_modified
                                                 : nullptr;
      // A repeated element overwrites the earlier value, so the last one wins; unknown names have
      // no field and are dropped.
      if (field != nullptr) *field = xmlns::CharData(child);
    }
    return {};
  }

  // Serves both the body and a single outline, since each holds nested outlines plus extensions.
  // An element in the format's namespace with a name other than "outline" is dropped.
  base::Error ReadOutlines(pugi::xml_node element, std::vector<Outline>& outlines,
                           xmlns::Extensions& extensions) const {
    for (pugi::xml_node child : element.children()) {
      if (child.type() != pugi::node_element) continue;
      const xmlns::Name name = xmlns::ElementName(child);
      if (!Own(name)) {
        if (base::Error err = AddExtension(child, extensions)) return err;
      } else if (name.local == "outline") {
        Outline outline;
        if (base::Error err = ReadOutline(child, outline)) return err;
        outlines.push_back(std::move(outline));
      }
    }
    return {};
  }

  base::Error ReadOutline(pugi::xml_node element, Outline& o) const {
    for (pugi::xml_attribute attr : element.attributes()) {
      const xmlns::Name name = xmlns::AttributeName(element, attr);
      // Namespace declarations arrive as ordinary attributes. Without this check xmlns:text="..."
      // would have the local name "text" and overwrite the outline's text.
      if (name.space == "xmlns" || (name.space.empty() && name.local == "xmlns")) continue;
      // From here on the local name alone decides, so a prefixed attribute fills the same field as
      // a plain one.
      const std::string& n = name.local;
      if (n == "isComment" || n == "isBreakpoint") {
        bool& flag = n == "isComment" ? o.is_comment : o.is_breakpoint;
        if (base::Error err = ParseBool(attr.value(), flag)) return err;
        continue;
      }
      std::string* field = n == "text"          ? &o.text
                           : n == "type"        ? &o.type
                           : n == "title"       ? &o.title
                           : n == "description" ? &o.description
                           : n == "htmlUrl"     ? &o.html_url
                           : n == "xmlUrl"      ? &o.xml_url
                           : n == "created"     ? &o.created
                           : n == "category"    ? &o.category
                           : n == "version"     ? &o.version
                           : n == "faviconUrl"  ? &o.favicon_url
                           : n == "audioUrl"    ? &o.audio_url
                           : n == "videoUrl"    ? &o.video_url
                                                : nullptr;
      if (field != nullptr) *field = attr.value();
    }
    // The depth of this recursion is bounded because Document::Parse refuses input nested beyond
    // kMaxDepth.
    return ReadOutlines(element, o.outlines, o.extensions);
  }
};

void WriteOutline(xmlns::IndentWriter& w, const Outline& o) {
  // The text attribute is written even when empty; the others appear only when they hold
  // something.
  xmlns::Attrs attrs{{"text", o.text}};
  auto optional = [&attrs](std::string_view key, std::string_view value) {
    if (!value.empty()) attrs.emplace_back(key, value);
  };
  optional("type", o.type);
  optional("title", o.title);
  optional("description", o.description);
  optional("htmlUrl", o.html_url);
  optional("xmlUrl", o.xml_url);
  optional("created", o.created);
  optional("category", o.category);
  optional("version", o.version);
  if (o.is_comment) attrs.emplace_back("isComment", "true");
  if (o.is_breakpoint) attrs.emplace_back("isBreakpoint", "true");
  optional("faviconUrl", o.favicon_url);
  optional("audioUrl", o.audio_url);
  optional("videoUrl", o.video_url);
  w.Start("outline", attrs);
  for (const Outline& child : o.outlines) WriteOutline(w, child);
  w.End("outline");
}

}  // namespace

base::Error OPML::Unmarshal(std::string_view bytes) {
  auto parsed = Document::Parse(bytes);
  if (!parsed.ok()) return parsed.error();
  // `parsed` owns the document, so it has to stay alive as long as `doc`, the nodes and the reader
  // are in use.
  const Document& doc = **parsed;
  const pugi::xml_node root = doc.Root();
  // Everything is gathered in a local object and moved into *this at the end. An error on the way
  // leaves the old contents untouched, and a successful read clears fields the new document does
  // not set.
  OPML read;
  read.xml_name = xmlns::ElementName(root);
  // Only the local name is checked, so a root in any namespace is accepted; that namespace then
  // decides which children count as the format's own.
  if (read.xml_name.local != "opml") {
    return base::Error::New("expected element type <opml> but have <" + read.xml_name.local + ">");
  }
  for (pugi::xml_attribute attr : root.attributes()) {
    // The whole name is compared here, so a prefixed version attribute on the root is not taken.
    if (xmlns::AttributeName(root, attr) == xmlns::Name{"", "version"}) read.version = attr.value();
  }
  const Reader reader{doc, read.xml_name.space};
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const xmlns::Name name = xmlns::ElementName(child);
    // The model has no extension list at this level, so foreign children of the root are skipped.
    if (!reader.Own(name)) continue;
    base::Error err;
    if (name.local == "head") {
      err = reader.ReadHead(child, read.head);
    } else if (name.local == "body") {
      // A second body element appends to the same list, and a second head overwrites just the
      // fields it names.
      err = reader.ReadOutlines(child, read.body.outlines, read.body.extensions);
    }
    if (err) return err;
  }
  *this = std::move(read);
  return {};
}

base::Result<std::string> OPML::MarshalIndent(std::string_view prefix, std::string_view indent) {
  if (version.empty()) version = "2.0";
  xmlns::IndentWriter w(prefix, indent);
  xmlns::Attrs root_attrs;
  // Declaring the namespace on the root puts the unprefixed elements below it in that namespace,
  // so a later read sees them as the format's own.
  if (!xml_name.space.empty()) root_attrs.emplace_back("xmlns", xml_name.space);
  root_attrs.emplace_back("version", version);
  w.Start("opml", root_attrs);
  // Head and body are written even when they have no content.
  w.Start("head");
  auto optional = [&w](std::string_view name, std::string_view text) {
    if (!text.empty()) w.TextElement(name, text);
  };
  optional("title", head.title);
  optional("ownerId", head.owner_id);
  optional("ownerName", head.owner_name);
  optional("ownerEmail", head.owner_email);
  optional("dateCreated", head.date_created);
  optional("dateModified", head.date_modified);
  w.End("head");
  w.Start("body");
  for (const Outline& o : body.outlines) WriteOutline(w, o);
  w.End("body");
  w.End("opml");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + w.Take();
}

}  // namespace quolm::feeds::types::opml
