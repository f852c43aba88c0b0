/*
 * Counts the tags of the build's pages, then finds or makes a page at each tag's path and fills
 * its feed from the website's pages. Counting ends before the first tag page is added, so the set
 * of tags is fixed by then.
 */
#include "site/tag_pages.h"

#include <memory>
#include <string>

#include "base/fold.h"
#include "base/version.h"
#include "site/build.h"
#include "site/log.h"

namespace quolm::site {

using base::Error;

Error LoadTagPages(Build& build, std::ostream& w) {
  const Website& website = *build.website;
  for (const auto& p : build.pages->items) {
    for (const auto& tag : p->tags) build.status.tags.Increment(1, tag);
  }
  std::string tag_path = website.config.tag_path.empty() ? "/tags" : website.config.tag_path;
  std::string tag_layout =
      website.config.tag_layout.empty() ? "default" : website.config.tag_layout;
  // Taken from the first page or a constant, not from the clock, so unchanged input gives the same
  // date.
  std::string created = website.pages.items.empty() ? std::string(base::kLibraryReleaseDate)
                                                    : website.pages.items.front()->created_at;
  for (const auto& [tag, count] : build.status.tags.Map()) {
    Print(w, "tag " + QuotedName(tag) + " loading\n");
    std::string path = tag_path + "/" + tag;
    PagePtr page;
    for (const auto& p : build.pages->items) {
      // Case is ignored, so a page at "/tags/go" also serves the tag "Go".
      if (base::EqualFold(p->path, path)) {
        page = p;
        break;
      }
    }
    bool is_new = page == nullptr;
    if (is_new) {
      page = std::make_shared<Page>();
      page->uri.path = path + "/index.md";
      page->created_at = created;
      page->layout = tag_layout;
      page->path = path;
      page->title = "#" + tag;
      page->description = "Everything tagged with #" + tag;
      page->loaded = true;
    }
    // A feed that the page brought along keeps its own title and tags.
    if (!page->feed) {
      auto feed = std::make_shared<QuolmFeed>();
      feed->title = "#" + tag;
      feed->description = "Everything tagged with #" + tag;
      feed->byline = website.byline;
      feed->tags = {tag};
      page->feed = std::move(feed);
    }
    page->feed->AddPages(*page, website.pages.items, w);
    // Sorting is a method of Pages, so the list is wrapped in one and moved back.
    Pages sorted{page->feed->pages};
    sorted.Sort();
    page->feed->pages = std::move(sorted.items);
    page->ResolveTemplateData(&website);
    build.pages->items.push_back(page);
  }
  return Error();
}

}  // namespace quolm::site
