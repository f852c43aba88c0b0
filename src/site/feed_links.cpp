/*
 * Links feed pages to the pages they match and writes a feed out as an Atom document.
 * LoadPageFeeds resolves the template data of the whole website and then fills feeds in parallel,
 * while AddFeedPages tests feeds in parallel and extends the build's page list. Both wait for
 * their tasks before returning, since the tasks refer to the caller's arguments and locals.
 * WriteFeedAtom handles one feed and renders it piece by piece into its file.
 */
#include "site/feed_links.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "site/build.h"

namespace quolm::site {

using base::Error;
namespace atom = feeds::types::atom;

namespace {

void FillFeed(const Website& website, Page& page, std::ostream& w) {
  QuolmFeed& feed = *page.feed;
  if (feed.title.empty()) feed.title = website.title;
  if (feed.description.empty()) feed.description = website.description;
  if (!feed.byline) feed.byline = website.byline;
  // Emptied before matching because AddPages appends: filling the same feed again would otherwise
  // double its entries.
  feed.pages.clear();
  feed.AddPages(page, website.pages.items, w);
  Pages sorted{feed.pages};
  sorted.Sort();
  feed.pages = std::move(sorted.items);
}

}  // namespace

Error LoadPageFeeds(const Website& website, Pages& pages, std::ostream& w) {
  // Ends before the first task starts, so this resolving never runs alongside the matching, which
  // goes over the same website pages.
  for (const auto& p : website.pages.items) p->ResolveTemplateData(&website);
  tbb::task_group group;
  for (const auto& p : pages.items) {
    if (!p->feed) continue;
    group.run([&, page = p.get()] { FillFeed(website, *page, w); });
  }
  group.wait();
  return Error();
}

Error AddFeedPages(Build& build, std::ostream& w) {
  const Website& website = *build.website;
  std::mutex mu;
  std::vector<std::pair<size_t, PagePtr>> found;
  tbb::task_group group;
  for (size_t i = 0; i < website.pages.items.size(); ++i) {
    group.run([&, i] {
      const PagePtr& candidate = website.pages.items[i];
      if (!candidate->feed) return;
      if (!candidate->feed->MatchesAny(*candidate, build.pages->items, w)) return;
      std::lock_guard lock(mu);
      // Tasks finish in any order, so the listing index travels with the page: finds at 7 and then
      // 2 are sorted to 2, 7 below.
      found.emplace_back(i, candidate);
    });
  }
  // The tasks read the build's page list without a lock, so it may grow only after this wait.
  group.wait();
  // Appended in listing order so that repeated builds write the same page list.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : found) {
    const auto& p = entry.second;
    bool present = std::any_of(build.pages->items.begin(), build.pages->items.end(),
                               [&](const PagePtr& q) { return q == p; });
    if (!present) build.pages->items.push_back(p);
  }
  return Error();
}

Error WriteFeedAtom(Build& build, const QuolmFeed& feed, const std::string& page_path,
                    std::ostream& w) {
  if (build.website == nullptr) return Error::New("website is required");
  // Lower-cased exactly like the page's own output path, so the feed lands next to it.
  std::string rel = base::LowerCase(base::JoinPath(page_path, "atom.xml"));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  // The path handed to AbsolutePath is relative: page path "/Blog" has become "/blog/atom.xml" and
  // ends as "blog/atom.xml".
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  auto abs = build.AbsolutePath(rel);
  if (!abs.ok()) return abs.error();
  Error failed;
  auto doc = feed.Atom(*build.website, page_path, /*streamed=*/true, &failed);
  if (!doc.ok()) return doc.error();
  doc->xmlns = std::string(atom::kQuolmGraphNamespace);
  if (Error err = base::MkdirAll(base::DirPath(*abs), 0755)) return err;
  // A feed holds every matching page's content, tens of megabytes on a large site: it is
  // streamed to its file rather than built whole.
  auto written = build.WriteFileInPieces(
      *abs,
      [&doc, &failed](const Build::ChunkSink& sink) {
        Error err = doc->RenderTo(sink);
        // Read only after rendering, which is when a streamed entry can set it; without this check
        // a feed cut short would count as written.
        return err ? err : failed;
      },
      OutputKind::kFeed, w);
  if (!written.ok()) return written.error();
  build.status.bytes.Increment(*written, "feeds");
  return Error();
}

}  // namespace quolm::site
