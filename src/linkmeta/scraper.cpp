/*
 * Looks up single values in a parsed page by trying a table of selectors in order. Each named
 * scraper is a constant table, built on first use and then shared, and Scraper::Scrape walks it
 * until an entry yields text. AttributeText and TextContent do the reading from the matched
 * element. The order of a table is its priority, so moving an entry changes which value wins.
 */
#include "linkmeta/scraper.h"

#include <utility>

#include "base/space.h"
#include "document/selector.h"

namespace quolm::linkmeta {

// The view points into the tree's own text. Attributes in a namespace are passed over. Emptiness
// is tested before trimming, so a value of white space alone ends the search with an empty result.
std::string_view AttributeText(const Node* element, std::initializer_list<std::string_view> names) {
  if (element == nullptr || !element->IsElement()) return {};
  for (const auto& attribute : element->attributes()) {
    if (!attribute.ns.empty() || attribute.value.empty()) continue;
    for (std::string_view name : names) {
      if (attribute.key == name) return base::TrimSpace(attribute.value);
    }
  }
  return {};
}

std::string GetAttribute(const Node* element, std::initializer_list<std::string_view> names) {
  return std::string(AttributeText(element, names));
}

// Because each child element is trimmed before it is joined, " a " followed by a child holding " b
// " and then " c" gives "a b c", while two adjacent children " x " and " y " give "xy". The
// explicit stack keeps deep nesting off the call stack.
std::string TextContent(const Node* element) {
  if (element == nullptr) return "";
  // Depth-first without recursion: each open element gathers its children's text; a closed
  // child element hands its gathered text, trimmed, to its parent.
  struct Frame {
    const Node* node;
    const Node* next;
    std::string text;
  };
  std::vector<Frame> stack;
  stack.push_back({element, element->first_child(), ""});
  while (true) {
    Frame& top = stack.back();
    if (top.next == nullptr) {
      // The text is copied out first, because pop_back destroys the frame that holds it.
      std::string done(base::TrimSpace(top.text));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().text += done;
      continue;
    }
    const Node* child = top.next;
    // The frame must move on before push_back below, which may reallocate the stack and leave
    // `top` dangling.
    top.next = child->next_sibling();
    if (child->type() == document::NodeType::kText) {
      top.text += child->data();
    } else if (child->IsElement()) {
      stack.push_back({child, child->first_child(), ""});
    }
  }
}

// Builds an index for this one call; a caller with several scrapers should build one and use the
// other overload.
std::string Scraper::Scrape(const Node* tree) const { return Scrape(ElementIndex(tree)); }

std::string Scraper::Scrape(const ElementIndex& index) const {
  std::string value;
  for (const ScrapeSelector& entry : selectors) {
    auto group = document::CompileSelector(entry.selector);
    if (group == nullptr) continue;
    // Only the one element that Query returns is considered: if it yields nothing, the next entry
    // is tried, not another match of the same selector.
    const Node* match = index.Query(index.tree(), *group);
    if (match == nullptr) continue;
    value.clear();
    if (!entry.attribute.empty()) value = GetAttribute(match, {entry.attribute});
    if (entry.text_content) value = TextContent(match);
    // The default needs a matching element; an entry without a match has already been skipped.
    if (value.empty()) value = entry.default_value;
    if (!value.empty()) break;
  }
  // The transform also runs when no entry gave a value, so it must accept an empty string.
  if (transform) value = transform(std::move(value));
  return value;
}

namespace {

ScrapeSelector Content(std::string selector) { return {std::move(selector), "content", false, ""}; }
ScrapeSelector Href(std::string selector) { return {std::move(selector), "href", false, ""}; }
ScrapeSelector Text(std::string selector) { return {std::move(selector), "", true, ""}; }
Scraper Entries(std::vector<ScrapeSelector> entries) { return Scraper{std::move(entries), {}}; }

}  // namespace

const Scraper& SiteNameScraper() {
  static const Scraper kScraper = Entries(
      {Content("meta[name='quolmgraph:site_name']"), Content("meta[property='og:site_name']")});
  return kScraper;
}

// The document's title and first heading come before og:title, which is the last resort.
const Scraper& TitleScraper() {
  static const Scraper kScraper =
      Entries({Content("meta[name='quolmgraph:title']"), Text("title"), Text("h1"),
               Content("meta[name='title']"), Content("meta[property='og:title']")});
  return kScraper;
}

const Scraper& DescriptionScraper() {
  static const Scraper kScraper =
      Entries({Content("meta[name='quolmgraph:description']"),
               Content("meta[property='og:description']"), Content("meta[name='description']")});
  return kScraper;
}

// Larger declared sizes come first. The i flag lets "512X512" match too, and the ~= form finds
// icon as one word of a list such as "shortcut icon".
const Scraper& FaviconScraper() {
  static const Scraper kScraper = Entries(
      {Content("meta[name='quolmgraph:favicon']"), Href("link[rel='icon'][sizes='512x512'i]"),
       Href("link[rel='icon'][sizes='256x256'i]"), Href("link[rel='icon'][sizes='192x192'i]"),
       Href("link[rel='icon'][sizes='144x144'i]"), Href("link[rel^='apple-touch-icon']"),
       Href("link[rel~='icon']"), Href("link[rel='icon']")});
  return kScraper;
}

const Scraper& CoverScraper() {
  static const Scraper kScraper =
      Entries({Content("meta[name='quolmgraph:cover']"), Content("[property='og:image']"),
               Content("[name='twitter:image']")});
  return kScraper;
}

const Scraper& AuthorScraper() {
  static const Scraper kScraper = Entries(
      {Content("meta[name='quolmgraph:author']"), Content("meta[name='publisher']"),
       Content("meta[name='creator']"), Content("meta[name='author']"), Content("a[href='/']"),
       Content("a[rel='home']"), Text("title"), Content("meta[property='og:site_name']")});
  return kScraper;
}

// The second entry reads neither attribute nor text, so the mere presence of the link yields its
// default, "wordpress".
const Scraper& GeneratorScraper() {
  static const Scraper kScraper =
      Entries({Content("meta[name='generator']"),
               {"link[rel='" + std::string(kWordPressApiRel) + "']", "", false, "wordpress"}});
  return kScraper;
}

// Gives the href as written in the page; FetchEndpoint resolves it.
const Scraper& OEmbedScraper() {
  static const Scraper kScraper = Entries({Href("link[type='application/json+oembed']")});
  return kScraper;
}

}  // namespace quolm::linkmeta
