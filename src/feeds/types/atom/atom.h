// The Atom feed document every feed page of a website produces: its model, its indented XML
// form, reading, and the rules that tell which link of an entry points back to the site.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "feeds/types/xmlns/extension.h"
#include "feeds/types/xmlns/writer.h"

namespace quolm::feeds::types::atom {

inline constexpr std::string_view kNamespace = "http://www.w3.org/2005/Atom";
// Our own namespace for author details (username, favicon), declared as "quolmgraph" on every
// feed. A feed whose XMLNS is empty still declares it, since its prefix must be bound.
inline constexpr std::string_view kQuolmGraphNamespace = "https://quolm.dev/xmlns/quolmgraph/1.0";

struct Link {
  std::string rel;  // empty means Atom's default relation, "alternate"
  std::string href;
  std::string type;
  std::string hreflang;
  std::string title;
  uint64_t length = 0;

  // The parsed href; none when it is empty or does not parse.
  std::optional<base::Url> URL() const;
  // Whether the link leaves the site whose URL is `base` (none: every absolute link does).
  // Relative links, unparsable ones and "shorturl" links are never external.
  bool IsExternal(const std::optional<base::Url>& base) const;

  bool operator==(const Link&) const = default;
};

// Link::IsExternal for a link that may be missing (a missing link is not external).
bool IsExternal(const std::optional<Link>& link, const std::optional<base::Url>& base);

// Element "author" or "contributor".
struct Author {
  std::string name;
  std::string uri;
  std::string username;  // quolmgraph:username
  std::string favicon;   // quolmgraph:favicon
  std::string email;
  // Raw XML written after the fields, unchanged. When reading, the element's raw content
  // without the fields above (which are read into their own members), so that reading and
  // writing a feed does not repeat them.
  std::string inner_xml;

  bool operator==(const Author&) const = default;
};

struct Text {
  std::string type;  // always written, even when empty
  std::string body;

  bool operator==(const Text&) const = default;
};

struct Entry {
  std::string title;
  std::string id;
  std::vector<atom::Link> links;
  std::string published;
  std::string updated;
  std::vector<Author> authors;
  std::vector<Author> contributors;
  Text summary;
  Text content;
  xmlns::Extensions extensions;  // filled only when reading; never written

  // The first link whose rel is `rel`; for "alternate" also one without rel.
  std::optional<atom::Link> Link(std::string_view rel) const;
  // The link that points back to the site at `base` (see the .cpp for the three passes).
  std::optional<atom::Link> InternalLink(const base::Url& base) const;
  // The URLs of the external links that are not enclosures, in link order.
  std::vector<base::Url> ExternalURLs(const std::optional<base::Url>& base) const;
};

struct Atom {
  std::string xmlns;  // the value of xmlns:quolmgraph
  std::string title;
  std::string subtitle;
  std::string id;
  std::vector<atom::Link> links;
  std::vector<Author> authors;
  std::vector<Entry> entries;
  // Entries made one at a time while the document is rendered, after `entries`, so that a
  // feed of thousands of pages never holds them all: each call fills the next entry (given
  // empty) and returns false when there is none left.
  std::function<bool(Entry&)> next_entry;
  std::string updated;
  std::optional<base::Url> origin;  // the site's URL; never written
  xmlns::Extensions extensions;     // filled only when reading; never written

  // The indented XML form: one element per line, one tab per level, no declaration, empty
  // elements as start and end tag, no final line break. Feed files are written in this form.
  base::Result<std::string> Render() const;
  // The same text handed to `sink` in pieces of about `chunk` bytes, so that a feed of
  // thousands of entries is never held whole; the first error of the sink is returned.
  base::Error RenderTo(const xmlns::IndentWriter::Sink& sink, size_t chunk = size_t{1} << 18) const;
  // Reads a feed document. Elements of the Atom namespace (or of none) fill the fields;
  // every other child element of the feed and its entries becomes an extension.
  static base::Result<Atom> Unmarshal(std::string_view bytes);

  // The first link whose rel is `rel`; else, when the document has an origin, a link with rel
  // "origin" to the site's root URL.
  std::optional<atom::Link> Link(std::string_view rel) const;
};

// Host comparison for links: one leading "www." dropped from each, then equal ignoring case.
bool SameHost(std::string_view a, std::string_view b);

}  // namespace quolm::feeds::types::atom
