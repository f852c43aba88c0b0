// Table-driven value lookup in a parsed page: ordered selector entries, each naming the
// attribute or text to take and a default, plus the element helpers the extractors share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "document/node.h"
#include "linkmeta/element_index.h"

namespace quolm::linkmeta {

using document::Node;

struct ScrapeSelector {
  std::string selector;
  // The attribute to read; empty reads none.
  std::string attribute;
  // Take the element's text (replacing the attribute's value).
  bool text_content = false;
  // Used when the match yields nothing.
  std::string default_value;
};

struct Scraper {
  std::vector<ScrapeSelector> selectors;
  // Applied to the result when set.
  std::function<std::string(std::string)> transform;

  // The first non-empty value of the entries, tried in order; invalid selectors are skipped.
  std::string Scrape(const Node* tree) const;
  // The same over an indexed tree.
  std::string Scrape(const ElementIndex& index) const;
};

// The first attribute of `element` (in the element's order) named one of `names` with a
// non-empty value, trimmed of white space; empty otherwise.
std::string GetAttribute(const Node* element, std::initializer_list<std::string_view> names);
// The same value as a view of the element's attribute text, for as long as the tree lives.
std::string_view AttributeText(const Node* element, std::initializer_list<std::string_view> names);
// The element's text: descendant texts in order, the text under each child element trimmed,
// and the whole trimmed again. Empty for a null element.
std::string TextContent(const Node* element);

// The scrapers of the extractors.
const Scraper& SiteNameScraper();
const Scraper& TitleScraper();
const Scraper& DescriptionScraper();
const Scraper& FaviconScraper();
const Scraper& CoverScraper();
const Scraper& AuthorScraper();
const Scraper& GeneratorScraper();
const Scraper& OEmbedScraper();

// The link relation of the WordPress REST API, which marks a page made by WordPress.
inline constexpr std::string_view kWordPressApiRel = "https://api.w.org/";

}  // namespace quolm::linkmeta
