// Rebuilds after edits of page files alone: the edited pages are loaded again in place of the
// old ones, the links between pages are made again (cheap), and only the pages whose output
// can show the edit are rendered.
#include <tbb/task_group.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "base/fold.h"
#include "base/text.h"
#include "site/build.h"
#include "site/feed_links.h"
#include "site/log.h"
#include "site/reach.h"
#include "site/tasks.h"

namespace quolm::site {

using base::Error;

namespace {

// Public paths (lower-cased) of the pages whose feed lists `page`.
void FeedsListing(const Pages& pages, const Page* page, std::set<std::string>& out) {
  for (const auto& p : pages.items) {
    if (!p->feed) continue;
    for (const auto& entry : p->feed->pages) {
      if (entry.get() == page) {
        out.insert(base::LowerCase(p->path));
        break;
      }
    }
  }
}

std::set<std::string> TagSet(const std::vector<PagePtr>& pages) {
  std::set<std::string> tags;
  for (const auto& p : pages) {
    for (const auto& tag : p->tags) tags.insert(base::LowerCase(tag));
  }
  return tags;
}

// Whether the edit leaves everything but the page's own data as it was: the same output path,
// draft state, feed presence and page assets.
bool EditedInPlace(const Page& old, const Page& fresh, const Website& website) {
  return fresh.path == old.path && PageOutputPath(fresh, website) == PageOutputPath(old, website) &&
         fresh.draft == old.draft && static_cast<bool>(fresh.feed) == static_cast<bool>(old.feed) &&
         fresh.assets == old.assets;
}

}  // namespace

base::Result<std::vector<PagePtr>> Build::LoadEdited(const std::vector<size_t>& slots,
                                                     std::ostream& w) {
  std::vector<PagePtr> fresh;
  for (size_t slot : slots) {
    const Page& old = *website->pages.items[slot];
    auto page = std::make_shared<Page>();
    page->uri = old.uri;
    page->path = PagePath(*website, page->uri);
    page->is_static = old.is_static;
    if (Error err = LoadPage(*website, *page, config.verbose, w, &warnings)) return err;
    fresh.push_back(std::move(page));
  }
  return fresh;
}

base::Result<bool> Build::ExecuteEdits(const std::vector<std::string>& edited,
                                       const scripting::Context& context) {
  if (!memo || !rebuildable_ || !reach_ || incremental || computed_data_ || !website || !pages ||
      !own_pages_ || edited.empty()) {
    return false;
  }
  std::vector<size_t> slots;
  for (const auto& path : edited) {
    // A page of plain HTML is also a file that templates could include.
    if (FileExtension(path) == ".html") return false;
    auto& items = website->pages.items;
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const PagePtr& p) { return p->uri.path == path; });
    if (it == items.end()) return false;
    size_t slot = static_cast<size_t>(it - items.begin());
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }

  // Loaded before anything changes: whether the edit can be rebuilt alone is known only then.
  // A page that no longer loads is left to the whole build, which reports it.
  context_ = context;
  warnings.Reset();
  std::ostringstream loading_text;
  LogStream loading(&loading_text);
  auto fresh = LoadEdited(slots, loading);
  if (!fresh.ok()) return false;
  std::vector<PagePtr> after = website->pages.items;
  bool first_changed = false;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Page& old = *after[slots[i]];
    if (!EditedInPlace(old, *(*fresh)[i], *website)) return false;
    if (slots[i] == 0 && old.created_at != (*fresh)[i]->created_at) first_changed = true;
    after[slots[i]] = (*fresh)[i];
  }
  // Tag pages come and go with the set of tags; a page that stands at a tag page's path
  // becomes that tag page. Both are left to the whole build.
  std::set<std::string> tags = TagSet(after);
  if (tags != TagSet(website->pages.items)) return false;
  std::string tag_path = website->config.tag_path.empty() ? "/tags" : website->config.tag_path;
  std::set<std::string> tag_paths;
  for (const auto& tag : tags) tag_paths.insert(base::FoldKey(tag_path + "/" + tag));
  for (const auto& p : after) {
    if (tag_paths.contains(base::FoldKey(p->path))) return false;
  }

  LogStream log(out != nullptr ? out : &std::cout);
  WarningsKeeper keep_warnings(log, last_warnings_);
  if (Error err = OpenLog(log)) return err;
  Print(log, "build " + base::Quote(id) + " starting\n");
  auto start = std::chrono::steady_clock::now();
  Print(log, loading_text.str());
  for (std::string& text : loading.warning_texts()) log.AddWarning(std::move(text));
  // From here on a failure leaves the pages half linked: the next rebuild is a whole one.
  rebuildable_ = false;

  std::set<std::string> listing;  // feed and tag pages that list an edited page
  for (size_t slot : slots) FeedsListing(*pages, website->pages.items[slot].get(), listing);
  website->pages.items = std::move(after);
  *pages = website->pages;
  status.tags.Reset();
  if (Error err = LinkPages(log)) return err;
  for (const auto& page : *fresh) FeedsListing(*pages, page.get(), listing);

  std::set<const Page*> own;  // the website's pages; the others are generated tag pages
  for (const auto& p : website->pages.items) own.insert(p.get());
  std::vector<const Page*> render;
  for (const PagePtr& p : pages->items) {
    bool edited_page = std::any_of(fresh->begin(), fresh->end(),
                                   [&](const PagePtr& f) { return f.get() == p.get(); });
    bool tag_page = !own.contains(p.get());
    if (edited_page || listing.contains(base::LowerCase(p->path)) || (first_changed && tag_page) ||
        PageReachesBeyond(*reach_, *website, *p)) {
      render.push_back(p.get());
    }
  }
  if (Error err = Validate()) return err;

  FirstError first;
  {
    tbb::task_group group;
    for (const Page* page : render) {
      group.run([&, page] {
        first.Set(WritePage(*page, log));
        if (page->feed) first.Set(WriteFeedAtom(*this, *page->feed, page->path, log));
      });
    }
    group.wait();
  }
  if (Error err = first.Get()) return err;
  // The totals stand for every file of the build, most of them written by earlier runs.
  auto before = status.bytes.Map();
  status.bytes.Reset();
  for (const auto& [key, value] : before) {
    int64_t total = key == "pages"   ? memo->TotalBytes(OutputKind::kPage)
                    : key == "feeds" ? memo->TotalBytes(OutputKind::kFeed)
                                     : value;
    status.bytes.Increment(total, key);
  }
  if (Error err = WriteSiteIndexes(log)) return err;
  if (Error err = Finish(log, start)) return err;
  rebuildable_ = true;
  return true;
}

}  // namespace quolm::site
