/*
 * Selects the pages that belong to a feed and renders them as template data or as an Atom
 * document. FromValue reads the feed's settings, AddPages appends the candidates that Matches
 * accepts, and both outputs then walk `pages` in the stored order, so the pages must be added
 * first. Atom entries come from a generator that is either handed to the caller or drained into
 * the document. Path patterns are compiled on demand into a locked cache inside the feed, which
 * lets matching run on a const feed.
 */
#include "site/feed.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/fold.h"
#include "base/media_types.h"
#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "base/time.h"
#include "site/log.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::site {

using base::Error;
using data::ListKind;
using data::Value;
namespace atom = feeds::types::atom;

namespace {

// Stands in as the updated date of a feed without pages, because Atom requires one. Being
// constant, it keeps the output of an empty feed the same from build to build.
constexpr std::string_view kEpoch = "1970-01-01T00:00:00Z";

// Lenient by design of its checks: an absent value or one that is no list gives no items, and list
// items that are not strings are dropped without an error. A bare string is not a list and so
// counts as no items.
std::vector<std::string> StringItems(const Value* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->IsList() || value->AsList().items == nullptr) return out;
  for (const Value& item : *value->AsList().items) {
    if (item.IsString()) out.push_back(item.AsString());
  }
  return out;
}

std::string StringAt(const data::TemplateData& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->IsString() ? v->AsString() : std::string();
}

Value StringList(const std::vector<std::string>& items) {
  std::vector<Value> values(items.begin(), items.end());
  return Value::List(ListKind::kString, std::move(values));
}

// The first matching pattern decides, so later ones are neither compiled nor reported. The match
// is unanchored: "blog" also accepts "/my-blog/x", and only "^/blog/" ties it to the start of the
// path. An invalid pattern is reported and passed over, so the others still apply.
bool MatchesPatterns(const FeedPatternCache& cache, const std::vector<std::string>& patterns,
                     const std::string& public_path, std::ostream& w) {
  for (const std::string& pattern : patterns) {
    auto compiled = cache.Get(pattern);
    if (compiled->re == nullptr) {
      // One write, so that concurrent feed tasks never interleave inside the message.
      Print(w, "ignoring invalid feed pattern: " + pattern + "\n\n" + compiled->error + "\n");
      continue;
    }
    if (RE2::PartialMatch(public_path, *compiled->re)) return true;
  }
  return false;
}

// One person whose links cannot be resolved fails the whole list, and PageAtomEntry then gives up
// the entry.
base::Result<std::vector<atom::Author>> AtomPersons(const Website& website,
                                                    const Bylines& bylines) {
  std::vector<atom::Author> out;
  out.reserve(bylines.size());
  for (const Byline& b : bylines) {
    auto person = QuolmFeed::AtomPerson(website, b);
    if (!person.ok()) return person.error();
    out.push_back(std::move(*person));
  }
  return out;
}

bool IsEnclosureKind(std::string_view kind) {
  return kind == "file" || kind == "image" || kind == "video" || kind == "audio" ||
         kind == "document";
}

// The page's own address comes first, then one link per usable attachment. Relative hrefs resolve
// against the canonical address, so "pic.png" on "/notes/one/" becomes "/notes/one/pic.png".
// Attachments without an href, or of a kind handled by neither branch, add nothing.
std::vector<atom::Link> PageAtomEntryLinks(const Page& page, const base::Url& canonical) {
  std::vector<atom::Link> links;
  links.push_back({.rel = "alternate", .href = canonical.String(), .type = "text/html"});
  for (const Attachment& a : page.attachments) {
    if (!a.href || a.href->String().empty()) continue;
    const base::Url resolved = canonical.ResolveReference(*a.href);
    if (a.kind == "link") {
      links.push_back(
          {.rel = "related", .href = resolved.String(), .type = "text/html", .title = a.Title()});
    } else if (IsEnclosureKind(a.kind)) {
      // Measured from the attachment's original href, because the resolved one is absolute and
      // would always give 0. A length of 0 means that the size is not known.
      const int64_t length = PageAtomAttachmentLength(page, a);
      links.push_back({.rel = "enclosure",
                       .href = resolved.String(),
                       .type = AttachmentAtomMIMEType(a, resolved),
                       .title = a.Title(),
                       .length = length > 0 ? static_cast<uint64_t>(length) : 0});
    }
  }
  return links;
}

}  // namespace

// Assignment empties the target's cache instead of copying entries, since they can be compiled
// again when needed. The other cache is not read, so its lock is not taken. Assigning a cache to
// itself keeps its entries.
FeedPatternCache& FeedPatternCache::operator=(const FeedPatternCache& other) {
  if (this != &other) {
    std::lock_guard lock(mu_);
    entries_.clear();
  }
  return *this;
}

// The lock is held while compiling, so threads asking for the same pattern wait and share one
// result. Failures are cached as well, with a null `re` and the error text. The shared pointer
// keeps a result alive even if the cache is cleared meanwhile.
std::shared_ptr<const FeedPatternCache::Compiled> FeedPatternCache::Get(
    const std::string& pattern) const {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(pattern); it != entries_.end()) return it->second;
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, options);
  auto compiled = std::make_shared<Compiled>();
  if (re->ok()) {
    compiled->re = std::move(re);
  } else {
    compiled->error = re->error();
  }
  entries_.emplace(pattern, compiled);
  return compiled;
}

// Only a map makes a feed; an empty map is enough and leaves the fields empty. The pages are not
// read from the value but have to be added with AddPages.
std::optional<QuolmFeed> QuolmFeed::FromValue(const Value& value) {
  if (!value.IsMap()) return std::nullopt;
  const data::TemplateData& m = value.AsMap();
  QuolmFeed feed;
  feed.title = StringAt(m, "title");
  feed.description = StringAt(m, "description");
  if (const Value* author = m.Find("author"); author != nullptr) {
    feed.byline = Byline::FromValue(*author);
  }
  feed.tags = StringItems(m.Find("tags"));
  feed.paths = StringItems(m.Find("paths"));
  return feed;
}

// Tags and paths are alternatives, not joint conditions: with tag "News" and path "^/blog/", a
// page tagged "news" at "/x" is in, and so is an untagged one at "/blog/a". Unlisted pages and the
// feed's own page are ruled out before any filter is looked at.
bool QuolmFeed::Matches(const Page& owner, const Page& page, std::ostream& w) const {
  if (page.unlisted) return false;
  // The same file loaded twice (say, once for an incremental build) is still the feed's own.
  if (&owner == &page || (!owner.uri.path.empty() && owner.uri.path == page.uri.path)) {
    return false;
  }
  // A feed without filters takes every page that got past the checks above.
  if (tags.empty() && paths.empty()) return true;
  for (const std::string& tag : tags) {
    for (const std::string& page_tag : page.tags) {
      if (base::EqualFold(tag, page_tag)) return true;
    }
  }
  return MatchesPatterns(compiled_paths, paths, page.path, w);
}

// Stops at the first match and leaves `pages` untouched.
bool QuolmFeed::MatchesAny(const Page& owner, const std::vector<PagePtr>& candidates,
                           std::ostream& w) const {
  return std::any_of(candidates.begin(), candidates.end(), [&](const PagePtr& page) {
    return page != nullptr && Matches(owner, *page, w);
  });
}

// Appends in the order of the candidates without looking for duplicates, so a second call with the
// same candidates lists them twice. The order matters: Atom takes the feed's updated date from the
// first page, so the most recently modified one should lead.
void QuolmFeed::AddPages(const Page& owner, const std::vector<PagePtr>& candidates,
                         std::ostream& w) {
  for (const PagePtr& page : candidates) {
    // Nulls are dropped here because TemplateData and Atom dereference each entry without a check.
    if (page != nullptr && Matches(owner, *page, w)) pages.push_back(page);
  }
}

data::TemplateData QuolmFeed::TemplateData() const {
  data::TemplateData m = data::TemplateData::New();
  m.Put("title", Value(title));
  m.Put("description", Value(description));
  if (byline) m.Put("author", Value(byline->TemplateData()));
  m.Put("tags", StringList(tags));
  std::vector<Value> items;
  items.reserve(pages.size());
  // Without `feed`: a feed page listed in another feed would otherwise nest feeds in feeds.
  // A page without a feed is listed by its own map, shared as site.pages shares it.
  for (const PagePtr& page : pages) {
    const data::TemplateData& data = page->template_data;
    bool own = data.IsNull() || data.Find("feed") != nullptr;
    items.emplace_back(own ? data.Without({"feed"}) : data);
  }
  m.Put("pages", Value::List(ListKind::kTemplateData, std::move(items)));
  return m;
}

// Copies the list of page pointers but not the pages, so the clone refers to the same page
// objects.
QuolmFeed QuolmFeed::Clone() const { return *this; }

// A reference with a scheme is returned as it is. Otherwise its path is appended to the base's
// path, unlike ordinary URL resolution: with a base path of "/site", "/blog" gives "/site/blog"
// and not "/blog". Only the path of the reference is used, so a query or fragment in it is
// dropped.
base::Result<base::Url> QuolmFeed::ResolvedLink(const Website& website, std::string_view ref) {
  auto parsed = base::Url::Parse(ref);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->scheme.empty()) return std::move(*parsed);
  auto base_url = base::Url::Parse(website.base_url);
  if (!base_url.ok()) return base_url.error();
  base::Url link = std::move(*base_url);
  link.path = base::JoinPath(link.path, parsed->path);
  // The raw form belonged to the base's old path and would contradict the joined one.
  link.raw_path.clear();
  return link;
}

// With `streamed`, the document comes back without entries and the caller pulls them through
// next_entry. The generator keeps `this`, `website` and `failed` by address, so all three must
// outlive the document, and `pages` must not change meanwhile. Without `streamed`, the entries are
// collected here, `failed` is ignored and a read error becomes the result.
base::Result<atom::Atom> QuolmFeed::Atom(const Website& website, const std::string& page_path,
                                         bool streamed, Error* failed) const {
  auto link = ResolvedLink(website, page_path);
  if (!link.ok()) return link.error();
  atom::Atom doc;
  doc.id = link->String();
  doc.title = title;
  doc.updated =
      pages.empty() ? std::string(kEpoch) : base::FormatRfc3339(pages.front()->LastModified());
  doc.links.push_back({.rel = "alternate", .href = link->String(), .type = "text/html"});
  doc.links.push_back({.rel = "self",
                       .href = link->JoinPath({"atom.xml"}).String(),
                       .type = "application/atom+xml"});
  // A page's texts are read back here when it withholds them; a failed read ends the entries
  // and is reported by `failed`.
  Error drained;
  Error* report = streamed ? failed : &drained;
  // Returning false means either the end or a failed read, so a streaming caller must look at
  // `failed` afterwards. It must also stop there: `next` has already moved past the failing page,
  // and another call would carry on with the one after it.
  doc.next_entry = [this, &website, report, next = size_t{0}](atom::Entry& out) mutable {
    while (next < pages.size()) {
      const Page& page = *pages[next++];
      auto texts = page.ReadTexts();
      if (!texts.ok()) {
        if (report != nullptr) *report = texts.error();
        return false;
      }
      // A page that yields no entry is passed over, and the loop goes on to the next one instead
      // of ending the feed.
      if (auto entry = PageAtomEntry(page, website, texts->content, texts->summary)) {
        out = std::move(*entry);
        return true;
      }
    }
    return false;
  };
  if (streamed) return doc;
  for (atom::Entry entry; doc.next_entry(entry); entry = atom::Entry()) {
    doc.entries.push_back(std::move(entry));
  }
  // The generator points at the local `drained`, so it must not leave this function in the drained
  // case.
  doc.next_entry = nullptr;
  if (drained) return drained;
  return doc;
}

base::Result<atom::Author> QuolmFeed::AtomPerson(const Website& website, const Byline& byline) {
  auto uri = website.ResolveHref(byline.href);
  if (!uri.ok()) return uri.error();
  auto favicon = website.ResolveHref(byline.favicon);
  if (!favicon.ok()) return favicon.error();
  return atom::Author{.name = byline.name,
                      .uri = uri->String(),
                      .favicon = favicon->String(),
                      .email = byline.email};
}

// Returns an empty string for text that is no time, which lets callers chain fallbacks by testing
// for empty.
std::string FeedTime(std::string_view text) {
  auto parsed = ParsePageTime(text);
  return parsed.ok() ? base::FormatRfc3339(*parsed) : std::string();
}

// Uses the texts held by the page itself. For a page that withholds them, read them back first and
// use the overload that takes them, as Atom does.
std::optional<atom::Entry> PageAtomEntry(const Page& page, const Website& website) {
  return PageAtomEntry(page, website, page.content, page.summary);
}

// Gives nothing when the canonical address, the author or one of the contributors cannot be
// resolved, so no half-filled entry gets into a feed.
std::optional<atom::Entry> PageAtomEntry(const Page& page, const Website& website,
                                         const std::string& content, const std::string& summary) {
  auto canonical = page.CanonicalURL(&website);
  if (!canonical.ok()) return std::nullopt;
  atom::Entry entry;
  entry.title = page.title;
  entry.id = canonical->String();
  // Feeds carry only RFC 3339 times: a plain date becomes that day's midnight UTC, and a
  // value that is no time at all is treated as absent, so the website's creation time
  // stands in for it.
  std::string created = FeedTime(page.created_at);
  if (created.empty()) created = FeedTime(website.created_at);
  entry.published = created;
  // An entry must carry a valid updated date; a page never updated was last changed when
  // it was created.
  std::string updated = FeedTime(page.updated_at);
  entry.updated = updated.empty() ? created : updated;
  entry.links = PageAtomEntryLinks(page, *canonical);
  // The page's byline replaces the website's as a whole; single fields are not merged. If neither
  // has one, the entry has no author.
  const std::optional<Byline>& author = page.byline ? page.byline : website.byline;
  if (author) {
    auto person = QuolmFeed::AtomPerson(website, *author);
    if (!person.ok()) return std::nullopt;
    entry.authors.push_back(std::move(*person));
  }
  auto contributors = AtomPersons(website, page.contributors);
  if (!contributors.ok()) return std::nullopt;
  entry.contributors = std::move(*contributors);
  entry.summary = {.type = "html", .body = PageAtomSummary(page, content, summary)};
  entry.content = {.type = "html", .body = content};
  return entry;
}

std::string PageAtomSummary(const Page& page) {
  return PageAtomSummary(page, page.content, page.summary);
}

// Falls back step by step: the summary, the full content, the description of the first link
// attachment, and last the creation date. Only the first link is considered, so a description on a
// second one is not used.
std::string PageAtomSummary(const Page& page, const std::string& content,
                            const std::string& summary) {
  if (!summary.empty()) return summary;
  if (!content.empty()) return content;
  auto link = std::find_if(page.attachments.begin(), page.attachments.end(),
                           [](const Attachment& a) { return a.kind == "link"; });
  if (link != page.attachments.end()) {
    Value description = link->data.Get("quolmgraph.description");
    // Trimming serves only to reject blank descriptions; the text is returned with its own
    // spacing.
    if (description.IsString() && !base::TrimSpace(description.AsString()).empty()) {
      return description.AsString();
    }
  }
  auto created = ParsePageTime(page.created_at);
  // Text that does not parse as a time is passed on as written.
  if (!created.ok()) return page.created_at;
  return base::FormatLongDate(*created);
}

// A type stated in the attachment's data wins, with the keys tried in the order listed and empty
// values skipped. Only without one does the extension of the resolved path decide.
std::string AttachmentAtomMIMEType(const Attachment& attachment, const base::Url& resolved) {
  for (std::string_view key : {"mimetype", "mime_type", "type"}) {
    Value v = attachment.data.Get(key);
    if (v.IsString() && !v.AsString().empty()) return v.AsString();
  }
  return base::MediaTypeByExtension(base::ExtPath(resolved.path));
}

// Returns 0 whenever no size can be given: for absolute or rooted hrefs, files outside the page's
// directory, and missing or empty files. For a page at "/site/blog/index.md", "img/a.png" is
// measured at "/site/blog/img/a.png", while "../a.png" gives 0.
int64_t PageAtomAttachmentLength(const Page& page, const Attachment& attachment) {
  if (!attachment.href) return 0;
  const base::Url& href = *attachment.href;
  if (href.IsAbs() || (!href.path.empty() && href.path.front() == '/')) return 0;
  const std::string dir = base::DirPath(page.uri.path);
  const std::string file = base::JoinPath(dir, href.path);
  // Only files that lie next to the page (or below it) are measured: an href that climbs out
  // of the page directory must not disclose the size of another file of the machine.
  auto rel = base::RelPath(dir, file);
  // The prefix is tested with its slash, so a file whose name merely starts with two dots, such as
  // "..a.png", still counts as inside.
  if (!rel.ok() || *rel == ".." || rel->rfind("../", 0) == 0 || base::IsAbsPath(*rel)) return 0;
  struct stat st {};
  // lstat does not follow a link in the last position, so a symbolic link is no regular file here
  // and its target is not measured.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace quolm::site
