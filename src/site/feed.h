// Feeds of pages: a page's `feed` block selects pages by tags and path patterns, is linked to
// them while the build context loads, and is written as atom.xml next to the page.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "data/value.h"
#include "feeds/types/atom/atom.h"
#include "site/byline.h"

namespace re2 {
class RE2;
}

namespace quolm::site {

class Website;
struct Page;
using PagePtr = std::shared_ptr<Page>;

// Compiled path patterns of one feed, made on first use. Feeds are matched from concurrent
// tasks, so lookups are locked. A copy starts empty: the patterns are keyed by their text, so
// an empty cache is always right and never shares a lock between feeds.
class FeedPatternCache {
 public:
  struct Compiled {
    std::shared_ptr<const re2::RE2> re;  // null when the pattern does not compile
    std::string error;                   // the compile error then
  };

  FeedPatternCache() = default;
  FeedPatternCache(const FeedPatternCache&) {}
  FeedPatternCache& operator=(const FeedPatternCache&);
  std::shared_ptr<const Compiled> Get(const std::string& pattern) const;

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<const Compiled>, std::less<>> entries_;
};

struct QuolmFeed {
  std::string title;
  std::string description;
  std::optional<Byline> byline;  // key `author`
  std::vector<std::string> tags;
  std::vector<std::string> paths;  // RE2 patterns searched in public paths
  std::vector<PagePtr> pages;      // matching pages, newest first
  FeedPatternCache compiled_paths;

  static std::optional<QuolmFeed> FromValue(const data::Value& value);

  // An unlisted page and the feed's own page never match; a feed without tags and paths
  // matches every other page; else a tag equal ignoring case, else a pattern found in the
  // public path. Invalid patterns are reported to `w` and skipped.
  bool Matches(const Page& owner, const Page& page, std::ostream& w) const;
  bool MatchesAny(const Page& owner, const std::vector<PagePtr>& pages, std::ostream& w) const;
  // Appends every matching page of `pages` in the given order.
  void AddPages(const Page& owner, const std::vector<PagePtr>& pages, std::ostream& w);

  // `title`, `description`, `author` (when set), `tags` and `pages` (each page's template
  // data without `feed`).
  data::TemplateData TemplateData() const;
  QuolmFeed Clone() const;

  // The reference resolved the feed way: a reference with a scheme as it is, else the base
  // URL with the reference's path joined to its path and cleaned.
  static base::Result<base::Url> ResolvedLink(const Website& website, std::string_view ref);
  // With `streamed`, the entries are made one at a time as the document is rendered
  // (`next_entry`), which refers to this feed and `website`: render before either changes.
  // A page text that cannot be read back while streaming ends the entries and is put into
  // `failed`.
  base::Result<feeds::types::atom::Atom> Atom(const Website& website, const std::string& page_path,
                                              bool streamed = false,
                                              base::Error* failed = nullptr) const;
  static base::Result<feeds::types::atom::Author> AtomPerson(const Website& website,
                                                             const Byline& byline);
};

// Atom pieces of one page (on the page's own data, never shared state).
// A page time in the form feeds carry (RFC 3339), or empty text when it is no time.
std::string FeedTime(std::string_view text);
// `content` and `summary` are the page's texts as Page::ReadTexts gives them; the forms without
// them take the page's fields.
std::optional<feeds::types::atom::Entry> PageAtomEntry(const Page& page, const Website& website,
                                                       const std::string& content,
                                                       const std::string& summary);
std::optional<feeds::types::atom::Entry> PageAtomEntry(const Page& page, const Website& website);
std::string PageAtomSummary(const Page& page, const std::string& content,
                            const std::string& summary);
std::string PageAtomSummary(const Page& page);
// MIME type of an attachment: its data's mimetype/mime_type/type, else by extension.
std::string AttachmentAtomMIMEType(const Attachment& attachment, const base::Url& resolved);
// Size of an attachment file next to the page, 0 when it is not one.
int64_t PageAtomAttachmentLength(const Page& page, const Attachment& attachment);

}  // namespace quolm::site
