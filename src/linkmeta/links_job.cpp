/*
 * Collects the links a page declares and builds the entity that describes its site. CollectLinks
 * does the shared work over an index of one tree: it queries selector lists, resolves most hrefs
 * against the document, drops repeats and sorts anchors into external and same-origin ones.
 * LinkMetadataJob applies it to the page tree and adds recommendations for a site root, while
 * EntityJob applies it to the root tree and combines it with scraped fields. Both store their
 * result in document.metadata under its mutex, which they do not hold while collecting.
 */
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>

#include "base/fold.h"
#include "base/space.h"
#include "base/url.h"
#include "linkmeta/discovery/recommendations.h"
#include "linkmeta/jobs.h"
#include "linkmeta/scraper.h"
#include "linkmeta/username/username.h"

namespace quolm::linkmeta {

namespace {

const std::vector<std::string> kMentionFinders = {"link[rel='webmentions']",
                                                  "link[rel='webmention']", "link[rel='mentions']",
                                                  "link[rel='mention']"};
// "~=" matches one word within a space-separated rel and "i" ignores case, so rel="Blogroll
// nofollow" matches too.
const std::vector<std::string> kFollowingFinders = {
    "link[rel~='following' i]", "link[rel~='subscriptions' i]", "link[rel~='blogroll' i]",
    "link[type='text/x-opml' i]"};
// "=" compares the whole attribute, so both orders of the two words are listed. No tag is named,
// so link and a elements both match.
const std::vector<std::string> kIdentityFinders = {"[rel='me']", "[rel='me nofollow']",
                                                   "[rel='nofollow me']"};

// Builds 15 selectors, 7 for link and 8 for a. Plain "application/json" without rel='alternate' is
// accepted only on a elements.
std::vector<std::string> FeedFinders() {
  std::vector<std::string> out;
  for (std::string tag : {"link", "a"}) {
    for (const char* type : {"application/rss+xml", "application/atom+xml", "application/feed+json",
                             "application/json"}) {
      out.push_back(tag + "[rel='alternate'][type='" + type + "']");
    }
    for (const char* type :
         {"application/rss+xml", "application/atom+xml", "application/feed+json"}) {
      out.push_back(tag + "[type='" + type + "']");
    }
    if (tag == "a") out.push_back("a[type='application/json']");
  }
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A list that keeps the first of equal values, checked in constant time (pages carry
// thousands of links).
class UniqueList {
 public:
  // The values already in out count as seen. The list keeps a reference, so out must outlive it,
  // and values pushed to out by other means would go unnoticed.
  explicit UniqueList(std::vector<std::string>& out) : out_(out), seen_(out.begin(), out.end()) {}
  bool Has(const std::string& value) const { return seen_.count(value) > 0; }
  void Add(std::string value) {
    // The set stores a copy first; only then is the value moved into the list.
    if (seen_.insert(value).second) out_.push_back(std::move(value));
  }

 private:
  std::vector<std::string>& out_;
  std::unordered_set<std::string> seen_;
};

// Trims the text and lowers ASCII letters only; other bytes stay as they are.
std::string Lower(std::string_view text) {
  std::string out(base::TrimSpace(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool MatchesAny(std::initializer_list<std::string_view> patterns, std::string_view value) {
  for (std::string_view pattern : patterns) {
    if (WildcardMatch(pattern, value)) return true;
  }
  return false;
}

// Adds each finder's href, resolved, skipping empty and repeated values.
void AddResolved(const Document& document, const ElementIndex& index,
                 const std::vector<std::string>& finders, std::vector<std::string>& out) {
  UniqueList list(out);
  for (const Node* element : index.QueryAll(index.tree(), finders)) {
    std::string href = document.RelativeHref(GetAttribute(element, {"href"}));
    if (!href.empty()) list.Add(std::move(href));
  }
}

// Only the path decides, so an absolute URL with a query but no path still counts as a root.
bool IsSiteRoot(std::string_view href) {
  auto url = base::Url::Parse(href);
  return url.ok() && url->IsAbs() && (url->path.empty() || url->path == "/");
}

}  // namespace

bool WildcardMatch(std::string_view pattern_text, std::string_view value_text) {
  const std::string pattern = Lower(pattern_text);
  const std::string value = Lower(value_text);
  // An empty value matches nothing, not even "*", so a missing title cannot mark a feed.
  if (pattern.empty() || value.empty()) return false;
  if (pattern == "*") return true;
  if (pattern.find('*') == std::string::npos) return pattern == value;
  std::vector<std::string_view> parts;
  std::string_view rest = pattern;
  while (true) {
    size_t star = rest.find('*');
    parts.push_back(rest.substr(0, star));
    if (star == std::string_view::npos) break;
    rest.remove_prefix(star + 1);
  }
  if (value.compare(0, parts.front().size(), parts.front()) != 0) return false;
  size_t pos = parts.front().size();
  // Taking the earliest place for each middle part leaves the most text for the parts after it.
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    size_t found = value.find(parts[i], pos);
    if (found == std::string::npos) return false;
    pos = found + parts[i].size();
  }
  std::string_view last = parts.back();
  if (last.empty()) return true;
  size_t found = value.find(last, pos);
  return found != std::string::npos && found + last.size() == value.size();
}

// Tries the path, then the "feed" query parameter, then the title and last the element's text; the
// first hit decides. An href that does not parse is matched as written, and its query is not
// examined.
bool IsCommentFeed(const Node* element, std::string_view href) {
  std::string path(href);
  auto url = base::Url::Parse(href);
  if (url.ok()) {
    std::string_view p = url->path;
    while (!p.empty() && (p.front() == '/' || p.front() == '.')) p.remove_prefix(1);
    // The patterns need a slash before the name. Stripping leading slashes and dots and adding one
    // "/" turns "../comments/feed" into "/comments/feed", which matches.
    path = "/" + std::string(p);
  }
  if (MatchesAny({"*/comments/feed*", "*/wp-commentsrss2.php"}, path)) return true;
  if (url.ok()) {
    for (const auto& [name, values] : url->Query()) {
      if (!base::EqualFold(name, "feed")) continue;
      for (const std::string& value : values) {
        // Catches feeds chosen by query, such as "?feed=comments-rss2", whose path says nothing
        // about comments.
        if (WildcardMatch("*comments*", value)) return true;
      }
    }
  }
  const auto patterns = {std::string_view("*comments feed*"), std::string_view("comments on:*")};
  if (MatchesAny(patterns, GetAttribute(element, {"title"}))) return true;
  return MatchesAny(patterns, TextContent(element));
}

types::QuolmLinkMetadata CollectLinks(const Document& document, const Node* tree) {
  types::QuolmLinkMetadata links;
  const auto index = document.Index(tree);
  AddResolved(document, *index, kMentionFinders, links.mentions);
  AddResolved(document, *index, kFollowingFinders, links.following);
  UniqueList identity(links.identity);
  for (const Node* element : index->QueryAll(tree, kIdentityFinders)) {
    // Identity links are kept as written, without resolving them, so equality is judged on the
    // written text.
    std::string href = GetAttribute(element, {"href"});
    if (!href.empty()) identity.Add(std::move(href));
  }
  static const std::vector<std::string> kFeedFinders = FeedFinders();
  UniqueList feeds(links.feeds);
  for (const Node* element : index->QueryAll(tree, kFeedFinders)) {
    std::string written = GetAttribute(element, {"href"});
    // The comment test sees the written href, before it is resolved, and so spares resolving feeds
    // that are dropped anyway.
    if (written.empty() || IsCommentFeed(element, written)) continue;
    std::string href = document.RelativeHref(written);
    if (href.empty() || href.find(".well-known") != std::string::npos) continue;
    feeds.Add(std::move(href));
  }
  // Different written values can resolve to one URL, so the resolved form needs a check of its
  // own.
  std::unordered_set<std::string> seen;
  // A written value met again resolves as it did the first time: pages repeat their links.
  std::unordered_set<std::string_view> written_seen;
  for (const Node* element : index->QueryAll(tree, {"a[href]"})) {
    const std::string_view written = AttributeText(element, {"href"});
    if (!written_seen.insert(written).second) continue;
    std::string href = document.RelativeHref(written);
    if (href.empty() || !seen.insert(href).second) continue;
    (document.ExternalHref(href) ? links.hrefs : links.same_origin).push_back(std::move(href));
  }
  return links;
}

void LinkMetadataJob(Document& document, const ScrapeSettings& s) {
  if (!document.Downloaded()) return;
  types::QuolmLinkMetadata links = CollectLinks(document, document.html.root);
  // Finding recommendations takes requests of its own, so it is limited to site roots and to a
  // positive timeout. In this case s.context must not be null.
  if (IsSiteRoot(document.href) && s.timeout > 0) {
    for (std::string& url : discovery::Recommendations(*s.context, document.href, s.headers,
                                                       s.timeout, s.verbose, s.out())) {
      if (!Contains(links.recommendations, url)) links.recommendations.push_back(std::move(url));
    }
  }
  // Locked only for the store, so the other jobs do not wait while recommendations are fetched.
  std::unique_lock lock(document.metadata.mu);
  document.metadata.quolmlinks = std::move(links);
}

void EntityJob(Document& document, const ScrapeSettings&) {
  if (!document.Downloaded()) return;
  {
    // An entity found here is kept and the job ends. The block releases the shared lock before the
    // exclusive one is taken below; holding both on one mutex in the same thread would deadlock.
    std::shared_lock lock(document.metadata.mu);
    if (!document.metadata.entity.IsEmpty()) return;
  }
  const Node* root_tree = document.root.root;
  types::QuolmLinkMetadata links = CollectLinks(document, root_tree);
  const auto index = document.Index(root_tree);
  const ElementIndex& root = *index;
  types::Entity entity;
  entity.href = document.RelativeHref("/");
  entity.html_url = entity.href;
  std::string favicon = FaviconScraper().Scrape(root);
  // Without a declared icon, the conventional "/favicon.ico" is assumed; nothing here checks that
  // it exists.
  entity.favicon_url = document.RelativeHref(favicon.empty() ? "/favicon.ico" : favicon);
  entity.cover_url = document.RelativeHref(CoverScraper().Scrape(root));
  // The entity has room for one URL of each kind, so the first in the list is taken; an empty list
  // leaves the field unset.
  if (!links.mentions.empty()) entity.mentions_url = links.mentions.front();
  if (!links.following.empty()) entity.following_url = links.following.front();
  if (!entity.href.empty()) entity.username = username::Parse(entity.href);
  entity.name = SiteNameScraper().Scrape(root);
  // The name falls back from site name to author to page title, each tried only when the one
  // before is empty.
  if (entity.name.empty()) entity.name = AuthorScraper().Scrape(root);
  if (entity.name.empty()) entity.name = TitleScraper().Scrape(root);
  entity.name = std::string(base::TrimSpace(entity.name));
  entity.description = std::string(base::TrimSpace(DescriptionScraper().Scrape(root)));
  entity.verified = document.verified;
  std::unique_lock lock(document.metadata.mu);
  document.metadata.entity = std::move(entity);
}

}  // namespace quolm::linkmeta
