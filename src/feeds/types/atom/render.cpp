/*
 * Writes an Atom feed as tab-indented XML. Render collects the text in memory and RenderTo streams
 * it to a sink in chunks; both run the same WriteFeed, so they emit the same elements in the same
 * order. WriteFeed puts out the feed's own metadata, then the stored entries, then those pulled
 * one at a time from next_entry. Optional parts whose text is empty are left out.
 */
#include <string>

#include "feeds/types/atom/atom.h"
#include "feeds/types/xmlns/writer.h"

namespace quolm::feeds::types::atom {
namespace {

using xmlns::IndentWriter;

void Optional(IndentWriter& w, std::string_view name, std::string_view text) {
  if (!text.empty()) w.TextElement(name, text);
}

void WriteLink(IndentWriter& w, const Link& link) {
  // A length of zero or less gives an empty string, which drops the attribute below.
  const std::string length = link.length > 0 ? std::to_string(link.length) : std::string();
  xmlns::Attrs attrs;
  if (!link.rel.empty()) attrs.emplace_back("rel", link.rel);
  attrs.emplace_back("href", link.href);
  if (!link.type.empty()) attrs.emplace_back("type", link.type);
  if (!link.hreflang.empty()) attrs.emplace_back("hreflang", link.hreflang);
  if (!link.title.empty()) attrs.emplace_back("title", link.title);
  if (!length.empty()) attrs.emplace_back("length", length);
  w.Start("link", attrs);
  w.End("link");
}

void WritePerson(IndentWriter& w, std::string_view element, const Author& a) {
  w.Start(element);
  w.TextElement("name", a.name);
  Optional(w, "uri", a.uri);
  Optional(w, "quolmgraph:username", a.username);
  Optional(w, "quolmgraph:favicon", a.favicon);
  Optional(w, "email", a.email);
  if (!a.inner_xml.empty()) w.Raw(a.inner_xml);
  w.End(element);
}

void WriteEntry(IndentWriter& w, const Entry& e) {
  w.Start("entry");
  w.TextElement("title", e.title);
  w.TextElement("id", e.id);
  for (const Link& link : e.links) WriteLink(w, link);
  w.TextElement("published", e.published);
  w.TextElement("updated", e.updated);
  for (const Author& a : e.authors) WritePerson(w, "author", a);
  for (const Author& a : e.contributors) WritePerson(w, "contributor", a);
  // Only the bodies are compared: the two types may differ and are passed separately, while the
  // shared body is passed once. Two empty bodies take this branch too.
  if (e.summary.body == e.content.body) {
    w.TextElements("summary", {{"type", e.summary.type}}, "content", {{"type", e.content.type}},
                   e.content.body);
  } else {
    w.TextElement("summary", e.summary.body, {{"type", e.summary.type}});
    w.TextElement("content", e.content.body, {{"type", e.content.type}});
  }
  w.End("entry");
}

}  // namespace

namespace {

void WriteFeed(IndentWriter& w, const Atom& feed) {
  // feed.xmlns overrides the URI bound to the quolmgraph prefix, not the default namespace, which
  // stays kNamespace.
  const std::string_view graph_namespace = feed.xmlns.empty() ? kQuolmGraphNamespace : feed.xmlns;
  w.Start("feed", {{"xmlns", kNamespace}, {"xmlns:quolmgraph", graph_namespace}});
  w.TextElement("title", feed.title);
  Optional(w, "subtitle", feed.subtitle);
  w.TextElement("id", feed.id);
  for (const atom::Link& link : feed.links) WriteLink(w, link);
  for (const Author& a : feed.authors) WritePerson(w, "author", a);
  // Feed metadata precedes the entries: the RFC 4287 grammar (and validators built from
  // it) accepts no feed element after the first entry.
  w.TextElement("updated", feed.updated);
  for (const Entry& e : feed.entries) WriteEntry(w, e);
  if (feed.next_entry) {
    Entry e;
    while (feed.next_entry(e)) {
      WriteEntry(w, e);
      // A fresh entry for each call, so that links or authors of the last entry do not carry over
      // into one for which next_entry leaves them unset.
      e = Entry();
    }
  }
  w.End("feed");
}

}  // namespace

base::Result<std::string> Atom::Render() const {
  IndentWriter w("", "\t");
  WriteFeed(w, *this);
  return w.Take();
}

base::Error Atom::RenderTo(const xmlns::IndentWriter::Sink& sink, size_t chunk) const {
  IndentWriter w("", "\t");
  // Set before WriteFeed so that the whole document goes through the sink. WriteFeed returns
  // nothing, so Finish supplies the error the caller gets.
  w.StreamTo(sink, chunk);
  WriteFeed(w, *this);
  return w.Finish();
}

}  // namespace quolm::feeds::types::atom
