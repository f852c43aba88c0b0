// Elements of foreign XML namespaces kept as generic records when a feed document is read
// (podcast and media metadata), with lookups by namespace, element name and attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::feeds::types::xmlns {

inline constexpr std::string_view kItunesNamespace = "http://www.itunes.com/dtds/podcast-1.0.dtd";
inline constexpr std::string_view kPodcastIndexNamespace = "https://podcastindex.org/namespace/1.0";
inline constexpr std::string_view kGooglePlayNamespace =
    "http://www.google.com/schemas/play-podcasts/1.0";
inline constexpr std::string_view kYahooMediaRSSNamespace = "http://search.yahoo.com/mrss/";
inline constexpr std::string_view kRSSContentNamespace = "http://purl.org/rss/1.0/modules/content/";
inline constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";

// An expanded XML name. `space` is the namespace URI; for a prefix that no declaration in
// scope binds, it is the prefix itself, and namespace declarations keep "xmlns" as their
// space ("xmlns:itunes" is {"xmlns", "itunes"}; a bare "xmlns" is {"", "xmlns"}).
struct Name {
  std::string space;
  std::string local;
  bool operator==(const Name&) const = default;
};

struct Attr {
  Name name;
  std::string value;
  bool operator==(const Attr&) const = default;
};

struct Extension;

// A list of extension elements in document order.
struct Extensions {
  std::vector<Extension> items;

  // With no keys: whether any element is in `space`. Otherwise whether GetProperty finds one.
  bool HasProperty(std::string_view space, const std::vector<std::string_view>& keys) const;
  // The first element whose namespace and local name equal `space` and keys[0] (ignoring
  // case); further keys are looked up among that element's children only. Null when there
  // are no keys or nothing matches. The pointer stays valid while the list is unchanged.
  const Extension* GetProperty(std::string_view space,
                               const std::vector<std::string_view>& keys) const;
  // The Text of GetProperty(space, {name}), or "".
  std::string GetPropertyString(std::string_view space, std::string_view name) const;

  const Extension* GetItunesMetadata(std::string_view name) const;
  const Extension* GetPodcastIndexMetadata(std::string_view name) const;
  const Extension* GetGooglePlayMetadata(std::string_view name) const;
  const Extension* GetYahooMediaRSSMetadata(std::string_view name) const;
  const Extension* GetRSSContentMetadata(std::string_view name) const;
  const Extension* GetDublinCoreMetadata(std::string_view name) const;

  // Defined below Extension: a vector's size needs its element type complete.
  bool empty() const;
  size_t size() const;
};

// One element as read: its name, attributes in document order, its own character data (the
// text directly inside it, not that of its children), its raw inner XML as written in the
// source, and its child elements read the same way.
struct Extension {
  Name xml_name;
  std::vector<Attr> attrs;
  std::string text;
  std::string inner_xml;
  Extensions extensions;

  // Attributes are found by local name ignoring case, whatever their namespace; the first
  // match wins.
  bool HasAttribute(std::string_view name) const;
  // The value, or "" when there is no such attribute.
  std::string GetAttribute(std::string_view name) const;
  // The value as a strict decimal integer; a missing attribute parses "" and fails.
  base::Result<int64_t> GetAttributeInt(std::string_view name) const;
};

inline bool Extensions::empty() const { return items.empty(); }
inline size_t Extensions::size() const { return items.size(); }

}  // namespace quolm::feeds::types::xmlns
