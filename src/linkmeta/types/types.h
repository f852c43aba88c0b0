// The records a link scrape produces: the site entity, the page's own metadata, its links,
// the Open Graph, Twitter card and oEmbed maps, and its media; with their JSON forms.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/template_data.h"
#include "data/value.h"

namespace quolm::linkmeta::types {

// "invalid entity"; offered to callers that check entities, never produced by the scrape.
const base::Error& ErrEntityInvalid();

// The site behind a page.
struct Entity {
  std::string href;
  std::string html_url;
  std::string favicon_url;
  std::string cover_url;
  std::string mentions_url;
  std::string following_url;
  std::string email;
  std::string name;
  std::string username;
  std::string description;
  bool verified = false;

  bool IsEmpty() const;
  // JSON keys in field order; the optional ones left out when empty.
  std::string JSON(std::string_view indent = "") const;
  data::TemplateData TemplateData() const;
};

// The page's own metadata.
struct QuolmGraphMetadata {
  std::string href;
  std::string title;
  std::string description;
  std::string cover;
  std::string generator;

  bool IsEmpty() const;
  std::string JSON(std::string_view indent = "") const;
  data::TemplateData TemplateData() const;
};

// The links a page declares, each list without duplicates.
struct QuolmLinkMetadata {
  std::vector<std::string> feeds;
  std::vector<std::string> recommendations;
  std::vector<std::string> following;
  std::vector<std::string> identity;
  std::vector<std::string> mentions;
  // Links to other registrable domains, and links within the page's own.
  std::vector<std::string> hrefs;
  std::vector<std::string> same_origin;

  std::string JSON(std::string_view indent = "") const;
};

struct MediaSource {
  std::string href;
  std::string mimetype;
  int64_t width = 0;
  int64_t height = 0;
  // The tag name of the element the media was found in.
  std::string container;
};

struct Media {
  std::vector<MediaSource> sources;
  std::string title;
  std::string description;
  std::string poster;
  bool download = false;
  // 1-based position among the page's media.
  int64_t index = 0;
};

// Emptiness of the three maps: each is complete once it holds its key fields.
bool OpenGraphIsEmpty(const data::TemplateData& map);
bool TwitterCardIsEmpty(const data::TemplateData& map);
bool OEmbedIsEmpty(const data::TemplateData& map);

// Everything the extraction jobs find about a page. The jobs run at once and write under
// `mu`, each replacing its own part.
struct DocumentMetadata {
  Entity entity;
  QuolmGraphMetadata quolmgraph;
  QuolmLinkMetadata quolmlinks;
  data::TemplateData opengraph;
  data::TemplateData twitter;
  data::TemplateData oembed;
  mutable std::shared_mutex mu;

  // Keys "entity", "quolmgraph", "quolmlinks", then the maps that are not empty.
  std::string JSON(std::string_view indent = "") const;
  data::TemplateData TemplateData() const;
};

// A map as JSON in the program's output form (sorted keys), indented like the records.
std::string MapJSON(const data::TemplateData& map, std::string_view indent = "");

}  // namespace quolm::linkmeta::types
