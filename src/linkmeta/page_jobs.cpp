/*
 * Extracts page, Open Graph and Twitter card metadata from a downloaded page, and lists the jobs
 * that run on a document. Each of the three jobs checks under a shared lock whether its record is
 * already complete, scrapes the tree without the lock, then replaces the record whole under an
 * exclusive lock. A partly filled record is therefore replaced, not merged.
 */
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/space.h"
#include "linkmeta/jobs.h"
#include "linkmeta/scraper.h"

namespace quolm::linkmeta {

namespace {

std::string Trimmed(const std::string& text) { return std::string(base::TrimSpace(text)); }

// Removes `what` wherever it occurs, not just at the front. The search goes on from the cut, so a
// match formed across it stays: "oog:g:" without "og:" gives "og:". `what` must not be empty, or
// the loop would not end.
std::string ReplaceAll(std::string text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

// Values that are site paths become URLs of the page's site.
std::string MetaValue(const Document& document, const Node* element) {
  std::string value = GetAttribute(element, {"content"});
  // A value such as "//host/a.png" also starts with a slash and is resolved; "a.png" is kept as
  // written.
  if (value.starts_with('/') || value.starts_with("./")) value = document.RelativeHref(value);
  return value;
}

// Reads `<meta>` elements into one map: the key is the first named attribute without its
// namespace prefix; a later element with the same key wins.
data::TemplateData MetaMap(const Document& document, const std::vector<std::string>& selectors,
                           std::initializer_list<std::string_view> key_attributes,
                           std::string_view prefix) {
  data::TemplateData map = data::TemplateData::New();
  for (const Node* element : document.QueryAll(selectors)) {
    std::string key = GetAttribute(element, key_attributes);
    map.Put(ReplaceAll(std::move(key), prefix), MetaValue(document, element));
  }
  return map;
}

}  // namespace

bool OnDomain(std::string_view host, std::string_view domain) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (host.size() < domain.size()) return false;
  for (size_t i = 0; i < domain.size(); ++i) {
    if (lower(host[host.size() - domain.size() + i]) != domain[i]) return false;
  }
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

void PageMetadataJob(Document& document, const ScrapeSettings&) {
  if (!document.Downloaded()) return;
  {
    std::shared_lock lock(document.metadata.mu);
    if (!document.metadata.quolmgraph.IsEmpty()) return;
  }
  // One index serves all four scrapers; passing the tree itself would build a new one for each.
  const auto index = document.Index(document.html.root);
  const ElementIndex& html = *index;
  types::QuolmGraphMetadata page;
  page.href = document.DisplayHref();
  page.title = Trimmed(TitleScraper().Scrape(html));
  page.description = Trimmed(DescriptionScraper().Scrape(html));
  page.generator = Trimmed(GeneratorScraper().Scrape(html));
  page.cover = document.RelativeHref(Trimmed(CoverScraper().Scrape(html)));
  std::unique_lock lock(document.metadata.mu);
  document.metadata.quolmgraph = std::move(page);
}

void OpenGraphJob(Document& document, const ScrapeSettings&) {
  if (!document.Downloaded()) return;
  {
    std::shared_lock lock(document.metadata.mu);
    if (!types::OpenGraphIsEmpty(document.metadata.opengraph)) return;
  }
  auto map = MetaMap(document, {"head meta[property^='og:']"}, {"property"}, "og:");
  std::unique_lock lock(document.metadata.mu);
  document.metadata.opengraph = std::move(map);
}

void TwitterCardJob(Document& document, const ScrapeSettings&) {
  if (!document.Downloaded()) return;
  {
    std::shared_lock lock(document.metadata.mu);
    if (!types::TwitterCardIsEmpty(document.metadata.twitter)) return;
  }
  data::TemplateData map = data::TemplateData::New();
  for (const Node* element :
       document.QueryAll({"head meta[name^='twitter:']", "head meta[property^='twitter:']"})) {
    // Two separate lookups make name win over property; a single call with both names would follow
    // the order of the attributes in the element.
    std::string key = GetAttribute(element, {"name"});
    if (key.empty()) key = GetAttribute(element, {"property"});
    std::string stripped = ReplaceAll(std::move(key), "twitter:");
    map.Put(std::move(stripped), MetaValue(document, element));
  }
  std::unique_lock lock(document.metadata.mu);
  document.metadata.twitter = std::move(map);
}

// PostProcess is not in the list, since it depends on what OEmbedJob and PageMetadataJob have
// stored.
const std::vector<Job>& ExtractionJobs() {
  static const std::vector<Job> kJobs = {OEmbedJob,    LinkMetadataJob, EntityJob, PageMetadataJob,
                                         OpenGraphJob, TwitterCardJob,  MediaJob};
  return kJobs;
}

}  // namespace quolm::linkmeta
