/*
 * Runs a site build from its settings to the finished output. Execute drives it: LoadContextInto
 * fills the website, the page lists and the template data, then assets, feeds and pages are
 * written in parallel, and the second renderings, site indexes and build artifacts follow in that
 * order. The stages share the status counters, the log, the list of pages to render again and,
 * when set, a memo that spares unchanged files a write. Paths of pages, assets and artifacts are
 * resolved under the build root by AbsolutePath before anything is created for them.
 */
#include "site/build.h"

#include <sys/stat.h>
#include <tbb/task_group.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "base/time.h"
#include "base/version.h"
#include "data/json.h"
#include "files/files.h"
#include "markdown/highlight.h"
#include "site/checks.h"
#include "site/containment.h"
#include "site/context.h"
#include "site/feed_links.h"
#include "site/log.h"
#include "site/reach.h"
#include "site/render.h"
#include "site/search_index.h"
#include "site/sitemap.h"
#include "site/tag_pages.h"
#include "site/tasks.h"
#include "site/text_store.h"

namespace quolm::site {

using base::Error;
using base::Quote;
using data::TemplateData;
using data::Value;

namespace {

// An empty path passes, since it means that the artifact is not wanted. Both slash styles mark a
// directory, so "logs/" and "logs\" are refused alike.
Error ArtifactPathError(const std::string& path) {
  if (base::IsAbsPath(path)) {
    return Error::New("build artifact path must be relative: " + path);
  }
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
    return Error::New("build artifact path must be a file: " + path);
  }
  return Error();
}

Value CounterValue(const std::map<std::string, int64_t>& m) {
  TemplateData out = TemplateData::New();
  for (const auto& [k, v] : m) out.Put(k, Value(v));
  return Value(out);
}

// (source path relative to the website root, output path) of each page of `list`.
std::vector<std::pair<std::string, std::string>> OutputPaths(const Website& website,
                                                             const Pages& list, bool skip_drafts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : list.items) {
    // LoadContextInto asks for drafts too, so a draft that collides with a published page is
    // reported even though it would not be written.
    if (skip_drafts && p->draft) continue;
    out.emplace_back(website.RelativePath(p->uri.path), PageOutputPath(*p, website));
  }
  return out;
}

}  // namespace

// Keys are folded to lower case, so counts for "Pages" and "pages" add up under "pages". The
// folding is done before the lock is taken, which keeps the time that parallel tasks wait for each
// other short.
void Counter::Increment(int64_t value, std::string_view key) {
  std::string lower = base::LowerCase(key);
  std::unique_lock lock(mu_);
  counters_[lower] += value;
}

// Returns a copy made under the lock, so the caller can read it while tasks go on counting.
std::map<std::string, int64_t> Counter::Map() const {
  std::shared_lock lock(mu_);
  return counters_;
}

void Counter::Reset() {
  std::unique_lock lock(mu_);
  counters_.clear();
}

void BuildStatus::Reset() {
  assets.Reset();
  tags.Reset();
  bytes.Reset();
  duration_ms = 0;
}

// Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB", 1610612736 gives "1.500 GB".
// The GB test stands before the final branch, which takes what is left, from 1048576 up to just
// below 1073741824, as MB.
std::string ByteSize(int64_t bytes) {
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024);
  } else if (bytes >= 1073741824) {
    std::snprintf(buf, sizeof buf, "%.3f GB", static_cast<double>(bytes) / 1073741824);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576);
  }
  return buf;
}

// Empty texts and maps are left out, while the page count, feed count and duration are written
// even when they are 0, so a reader can rely on those three keys.
base::Result<std::string> BuildResult::ToJSON() const {
  TemplateData m = TemplateData::New();
  if (!id.empty()) m.Put("id", Value(id));
  if (!uri.empty()) m.Put("uri", Value(uri));
  m.Put("page_count", Value(page_count));
  m.Put("feed_count", Value(feed_count));
  if (!assets.empty()) m.Put("assets", CounterValue(assets));
  if (!tags.empty()) m.Put("tags", CounterValue(tags));
  if (!bytes.empty()) m.Put("bytes", CounterValue(bytes));
  m.Put("duration_ms", Value(duration_ms));
  data::JSONOptions options;
  options.indent = "\t";
  auto encoded = data::EncodeJSON(Value(m), options);
  if (!encoded.ok()) return encoded.error();
  return *encoded + "\n";
}

// Cleans the path by its text first and then checks where it really leads, because a path without
// ".." can still leave the root through a link. WritePage, CopyAsset and the artifact writers call
// it before they make directories, so a refused path leaves nothing behind.
base::Result<std::string> Build::AbsolutePath(std::string_view rel) const {
  if (!uri) return Error::New("build.uri is required");
  if (base::IsAbsPath(rel)) return Error::New("build path must be relative: " + std::string(rel));
  auto clean = files::CleanRelativePath(rel);
  if (!clean.ok()) return clean.error();
  auto root = files::AbsPath(uri->path);
  if (!root.ok()) return root.error();
  std::string abs = base::JoinPath(*root, *clean);
  // A link inside the build directory (left there, or planted) must not carry a write out.
  if (!RealPathInside(*root, abs)) {
    return Error::New("build path " + Quote(abs) + " is outside build root " + Quote(*root) +
                      " (through a symbolic link)");
  }
  return abs;
}

base::Result<std::string> Build::RelativePath(std::string_view path) const {
  if (!uri) return Error::New("build.uri is required");
  auto root = files::AbsPath(uri->path);
  if (!root.ok()) return root.error();
  auto abs = files::AbsPath(path);
  if (!abs.ok()) return abs.error();
  auto rel = base::RelPath(*root, *abs);
  // Just ".." itself or a leading "../" means outside. A name that merely starts with two dots,
  // such as "..cache/a", lies inside and passes.
  if (!rel.ok() || base::IsAbsPath(*rel) || *rel == ".." || rel->rfind("../", 0) == 0) {
    return Error::New("build path " + Quote(*abs) + " is outside build root " + Quote(*root));
  }
  return base::ToSlash(*rel);
}

base::Result<std::string> Build::BuildPath(const Page& page) const {
  return AbsolutePath(PageOutputPath(page, *website));
}

// Copies the counters as they stand, so it gives final numbers only once the writing stages have
// ended and `duration_ms` is set; Finish sees to both. Feeds are counted from the pages that have
// one, not from files written.
base::Result<BuildResult> Build::Result() const {
  BuildResult r;
  r.id = id;
  if (uri) {
    base::Url u;
    auto abs = files::AbsPath(uri->path);
    if (!abs.ok()) return abs.error();
    u.path = *abs;
    r.uri = u.String();
  }
  if (pages) {
    r.page_count = static_cast<int64_t>(pages->items.size());
    for (const auto& p : pages->items) {
      if (p->feed) ++r.feed_count;
    }
  }
  r.assets = status.assets.Map();
  r.tags = status.tags.Map();
  r.bytes = status.bytes.Map();
  r.duration_ms = status.duration_ms;
  return r;
}

// Data that is still null is replaced by an empty map, so templates find an object under "env",
// "theme" and, with a website, "site" and "data". The build date is read at each call and not kept
// in the build.
TemplateData Build::Context() const {
  TemplateData m = TemplateData::New();
  TemplateData qm = TemplateData::New();
  qm.Put("version", Value(std::string(base::kLibraryVersion)));
  qm.Put("release_date", Value(std::string(base::kLibraryReleaseDate)));
  m.Put("qm", Value(qm));
  TemplateData b = TemplateData::New();
  b.Put("id", Value(id));
  b.Put("date", Value(base::FormatRfc3339(base::ToLocal(base::Now()))));
  m.Put("build", Value(b));
  m.Put("env", Value(environment.template_data.IsNull() ? TemplateData::New()
                                                        : environment.template_data));
  if (website) {
    m.Put("site",
          Value(website->template_data.IsNull() ? TemplateData::New() : website->template_data));
    m.Put("data",
          Value(website->global_data.IsNull() ? TemplateData::New() : website->global_data));
  }
  m.Put("theme", Value(theme_data_.IsNull() ? TemplateData::New() : theme_data_));
  return m;
}

// Without a page the "page" key is absent rather than null.
TemplateData Build::RenderContext(const Page* page) const {
  TemplateData m = Context();
  if (page != nullptr) m.Put("page", Value(page->template_data));
  return m;
}

// Execute calls this after LoadContextInto, because only then is it known whether any page is left
// once drafts are dropped.
Error Build::Validate() const {
  if (!uri) return Error::New("build.uri is required");
  if (Error err = ValidateArtifactPaths()) return err;
  if (!pages) return Error::New("build.pages is required");
  if (pages->items.empty()) return Error::New("build.pages is empty");
  return Error();
}

Error Build::ValidateArtifactPaths() const {
  // An absolute path in either setting is reported before a path that names a directory.
  for (const auto* p : {&config.data_file, &config.log_file}) {
    if (base::IsAbsPath(*p)) return Error::New("build artifact path must be relative: " + *p);
  }
  for (const auto* p : {&config.data_file, &config.log_file}) {
    if (Error err = ArtifactPathError(*p)) return err;
  }
  // This pass resolves the paths under the build root and therefore needs `uri`. Unset artifacts
  // are skipped first, so a build that wants neither file passes without one.
  for (const auto* p : {&config.data_file, &config.log_file}) {
    if (p->empty()) continue;
    auto abs = AbsolutePath(*p);
    if (!abs.ok()) return abs.error();
  }
  return Error();
}

Error Build::LoadContext(std::ostream* w) { return LoadContextInto(w != nullptr ? *w : std::cout); }

// Loads into a fresh Website and moves it over the current one only on success. A failed load thus
// leaves the old website intact, and a repeated load mixes no old settings into the new. The
// object behind the shared pointer stays the same, so other holders of `website` see the new
// contents.
Error Build::LoadWebsite() {
  if (!website) return Error::New("build.website is required");
  website_loaded_ = false;
  std::ostringstream log;
  auto fresh = std::make_shared<Website>();
  fresh->uri = website->uri;
  Error err = fresh->Load(config.verbose, &config.website, &log);
  // Kept on failure as well: NewBuild has no log to write to, and LoadContextInto prints these
  // lines once it has one.
  load_log_ = log.str();
  if (err) return err;
  *website = std::move(*fresh);
  website_loaded_ = true;
  return Error();
}

// The order matters: the id is checked before it becomes a directory name, and the website is
// loaded before the build root and the page's public path are derived from its directories. The
// loaded website is marked as such, so the first LoadContextInto uses it instead of reading it
// again.
base::Result<std::shared_ptr<Build>> NewBuild(const BuildOptions& options) {
  if (Error err = ValidateBuildId(options.id)) return err;
  auto website = std::make_shared<Website>();
  website->uri = base::Url();
  website->uri->path = options.config_file;
  auto build = std::make_shared<Build>();
  build->id = options.id;
  build->website = website;
  build->config.website = options.overrides;
  build->config.data_file = options.data_file;
  build->config.log_file = options.log_file;
  build->config.verbose = true;
  build->out = options.out;
  if (Error err = build->LoadWebsite()) return err;
  build->uri = base::Url();
  build->uri->path = base::JoinPath(website->BuildsDirPath(), options.id);
  build->incremental = options.incremental;
  if (options.incremental) {
    auto page = std::make_shared<Page>();
    page->uri.path = options.page;
    page->path = PagePath(*website, page->uri);
    if (page->path.empty()) {
      // Without a public path the page would be written over the home page.
      return Error::New("page " + base::Quote(options.page) +
                        " is not inside the content directory " +
                        base::Quote(website->ContentDirPath()));
    }
    build->pages = std::make_shared<Pages>();
    build->pages->items.push_back(std::move(page));
  }
  if (Error err = build->ValidateArtifactPaths()) return err;
  return build;
}

Error Build::LoadData(std::ostream& w) {
  auto global = NamespacedTemplateData(*website, config.verbose, w);
  if (!global.ok()) return global.error();
  website->global_data = *global;
  theme_shares_data_ = false;
  // A website that is its own theme would read its data directory twice; the one reading
  // serves both until computed data changes the website's (see GenerateComputedData).
  if (website->theme && website->theme->uri()) {
    auto site_dir = files::AbsPath(website->DataDirPath());
    auto theme_dir = files::AbsPath(website->theme->DataDirPath());
    // If either directory cannot be resolved, the test fails and the theme's data is read on its
    // own below.
    if (site_dir.ok() && theme_dir.ok() && *site_dir == *theme_dir) {
      theme_data_ = website->global_data;
      theme_shares_data_ = true;
      return Error();
    }
  }
  auto theme_data = ThemeTemplateData(*website, config.verbose, w);
  if (!theme_data.ok()) return theme_data.error();
  theme_data_ = *theme_data;
  return Error();
}

// Does nothing unless a store was opened, and clearing the store first makes a second call return
// at once. The texts of both lists come back before any feed is recomputed, because a feed may
// copy a page that stands later in the list. In an incremental build the two lists hold different
// page objects, so both must be walked.
Error Build::RestoreTexts() {
  if (!website->text_store) return Error();
  website->text_store = nullptr;
  for (const Pages* list : {&website->pages, pages.get()}) {
    for (const auto& p : list->items) {
      if (Error err = p->Restore()) return err;
    }
  }
  // Feed lists hold copies of pages that have feeds themselves, made while texts were out.
  for (const Pages* list : {&website->pages, pages.get()}) {
    for (const auto& p : list->items) {
      if (p->feed) p->ApplyComputedProperties(website.get());
    }
  }
  return Error();
}

// Must run after the three stages have ended: it changes page texts that their tasks read.
// Restoring costs memory, so it is done only when at least one page asked for it.
Error Build::RenderAgainWithTexts(std::ostream& w) {
  if (rerender_.empty()) return Error();
  if (Error err = RestoreTexts()) return err;
  std::vector<const Page*> again;
  // The swap empties the shared list before the new tasks start, since WritePage may append to it.
  again.swap(rerender_);
  FirstError first;
  tbb::task_group group;
  for (const Page* page : again) group.run([&, page] { first.Set(WritePage(*page, w)); });
  group.wait();
  return first.Get();
}

// Prepares everything the writers read, in an order where each step uses the one before: website,
// environment, data, discovered pages, loaded pages, links between them, computed data. It can run
// again on the same Build; the counters and the list of pages to render again start empty each
// time.
Error Build::LoadContextInto(std::ostream& w) {
  status.Reset();
  computed_data_ = false;
  if (!website) return Error::New("build.website is required");
  if (incremental) {
    if (!pages || pages->items.empty()) {
      return Error::New("build.pages is required for incremental builds");
    }
  } else if (pages && !pages->items.empty() && own_pages_ == false) {
    return Error::New("build.pages is only supported for incremental builds");
  }
  if (!pages) pages = std::make_shared<Pages>();

  if (!website_loaded_) {
    if (Error err = LoadWebsite()) {
      w << load_log_;
      load_log_.clear();
      return err;
    }
  }
  w << load_log_;
  load_log_.clear();
  // The mark is used up here, so the next run of the same Build reads the website's settings
  // afresh.
  website_loaded_ = false;
  rerender_.clear();
  if (withhold_texts_) {
    // Page texts wait on disk, next to the output, until their page is rendered. Without a
    // store (an unwritable directory) they stay in memory, as they always could.
    auto dir = files::AbsPath(uri->path);
    // MkdirAll returns an Error that tests true on failure, so the store is opened only when the
    // directory exists or could be made.
    if (dir.ok() && !base::MkdirAll(*dir, 0755)) {
      if (auto store = TextStore::Open(*dir); store.ok()) website->text_store = *store;
    }
  }
  environment.Load();
  // Has to follow the website's loading, which replaces the whole object and would undo the
  // override.
  if (!config.base_url.empty()) website->base_url = config.base_url;
  if (Error err = LoadData(w)) return err;

  auto discovered = GetPages(*website, website->ContentDirPath(), &w);
  if (!discovered.ok()) return discovered.error();
  // Pages are looked up by their path ignoring case, so "content/About/" and "content/about/"
  // would load as one page and the other would be lost without a word.
  if (Error err = CheckOutputCollisions(OutputPaths(*website, *discovered, false))) return err;
  website->pages = std::move(*discovered);
  // A full build's two lists point at the same page objects. An incremental build keeps the
  // caller's pages in `pages` and all discovered ones in `website->pages`.
  if (!incremental) {
    *pages = website->pages;
    own_pages_ = true;
  }
  // The pages to be built are loaded first, and only this call is given `warnings`; the second
  // call covers the website's list.
  if (Error err = LoadPages(*website, *pages, &website->pages, config.verbose, w, &warnings)) {
    return err;
  }
  if (Error err = LoadPages(*website, website->pages, pages.get(), config.verbose, w)) return err;

  // Drafts go from both lists before LinkPages runs, so they appear neither in the site's "pages"
  // data nor among the pages that feeds and tags are made from.
  if (!include_drafts) {
    auto drop = [](Pages& list) {
      std::erase_if(list.items, [](const PagePtr& p) { return p->draft; });
    };
    drop(website->pages);
    drop(*pages);
  }
  if (Error err = LinkPages(w)) return err;
  return GenerateComputedData(w);
}

// The site's "pages" list is set first, so the feed and tag steps can already find it. Template
// data is resolved last, over `pages` as those steps leave it, so pages they add are covered too.
Error Build::LinkPages(std::ostream& w) {
  std::vector<Value> site_pages;
  site_pages.reserve(website->pages.items.size());
  for (const auto& p : website->pages.items) site_pages.emplace_back(p->template_data);
  website->template_data.Put("pages", Value::List(data::ListKind::kMap, std::move(site_pages)));

  if (incremental) {
    if (Error err = AddFeedPages(*this, w)) return err;
  }
  if (Error err = LoadPageFeeds(*website, *pages, w)) return err;
  if (Error err = LoadTagPages(*this, w)) return err;
  for (const auto& p : pages->items) p->ResolveTemplateData(website.get());
  return Error();
}

Error Build::WriteFile(const std::string& abs_path, std::string_view bytes, std::ostream& w) {
  return WriteOutput(abs_path, bytes, OutputKind::kOther, w);
}

// RelativePath serves twice here: it refuses a target outside the build root before anything is
// written, and it gives the name for the log line.
Error Build::WriteOutput(const std::string& abs_path, std::string_view bytes, OutputKind kind,
                         std::ostream& w) {
  auto rel = RelativePath(abs_path);
  if (!rel.ok()) return rel.error();
  // The line tells what the file holds, also when it already held exactly these bytes.
  Print(w, "writing " + std::to_string(bytes.size()) + " bytes to " + ShownName(id + "/" + *rel) +
               "\n");
  if (!memo) return base::WriteFileAtomic(abs_path, bytes, 0644, /*durable=*/false);
  uint64_t fingerprint = OutputMemo::OfBytes(bytes);
  auto size = static_cast<int64_t>(bytes.size());
  // Same bytes as recorded for this path mean the write is skipped. A record is made only after a
  // successful write and forgotten after a failed one, so a later build does not skip a file whose
  // contents are in doubt.
  if (memo->Unchanged(abs_path, fingerprint, size)) return Error();
  if (Error err = base::WriteFileAtomic(abs_path, bytes, 0644, /*durable=*/false)) {
    memo->Forget(abs_path);
    return err;
  }
  memo->Record(abs_path, fingerprint, size, kind);
  return Error();
}

// Produces a file chunk by chunk and returns its size. Without a memo the chunks go straight to
// the file, so a large output need not fit in memory, and the file is committed only after
// `produce` has succeeded. With a memo the bytes are gathered first, because the comparison needs
// them all.
base::Result<int64_t> Build::WriteFileInPieces(
    const std::string& abs_path, const std::function<Error(const ChunkSink&)>& produce,
    OutputKind kind, std::ostream& w) {
  auto rel = RelativePath(abs_path);
  if (!rel.ok()) return rel.error();
  if (memo) {
    // Whole in memory, to compare with what the file holds; most often as large as last time.
    std::string bytes;
    // The extra 64 KiB leaves room for growth: a file of 200000 bytes last time reserves 265536,
    // so a slightly larger one is gathered without moving the buffer.
    bytes.reserve(static_cast<size_t>(memo->SizeOf(abs_path)) + (64 << 10));
    if (Error err = produce([&bytes](std::string_view chunk) {
          bytes.append(chunk);
          return Error();
        })) {
      return err;
    }
    if (Error err = WriteOutput(abs_path, bytes, kind, w)) return err;
    return static_cast<int64_t>(bytes.size());
  }
  base::AtomicFile file;
  if (Error err = file.Open(abs_path, 0644)) return err;
  if (Error err = produce([&file](std::string_view chunk) { return file.Write(chunk); })) {
    return err;
  }
  // Printed after the chunks, unlike in WriteOutput, because the size is known only then.
  Print(w, "writing " + std::to_string(file.size()) + " bytes to " + ShownName(id + "/" + *rel) +
               "\n");
  if (Error err = file.Commit(/*durable=*/false)) return err;
  return file.size();
}

Error Build::CopyAsset(const Asset& asset, std::ostream& w) {
  // Tasks already queued when the build is cancelled end here without copying.
  if (Error err = context_.Err()) return err;
  auto dst = AbsolutePath(asset.rel_path);
  if (!dst.ok()) return dst.error();
  auto rel = RelativePath(*dst);
  if (!rel.ok()) return rel.error();
  Print(w, "copying " + QuotedName(website->RelativePath(asset.source_path)) + " to " +
               QuotedName(id + "/" + *rel) + "\n");
  if (Error err = base::MkdirAll(base::DirPath(*dst), 0755)) return err;
  // With a memo, a copy stands while neither its source nor the copy changed.
  std::optional<OutputMemo::Source> source;
  if (memo) source = OutputMemo::OfSource(asset.source_path);
  if (source && memo->Unchanged(*dst, source->fingerprint, source->size)) {
    // A copy that is left standing still counts with its full size, so the totals describe the
    // output and not the work done.
    status.bytes.Increment(source->size, "assets");
    return Error();
  }
  auto copied = base::CopyFileAtomic(asset.source_path, *dst, 0666, /*durable=*/false);
  if (!copied.ok()) {
    if (memo) memo->Forget(*dst);
    return copied.error();
  }
  status.bytes.Increment(*copied, "assets");
  // A differing size shows that the source changed between fingerprint and copy. The fingerprint
  // would then describe other bytes, so the copy is claimed but not recorded as unchanged.
  // `source` is set only with a memo, which makes the memo usable here.
  if (source && *copied == source->size) {
    memo->Record(*dst, source->fingerprint, *copied, OutputKind::kAsset);
  } else if (memo) {
    memo->Claim(*dst);
  }
  return Error();
}

// AssetEntries leaves one asset per public path, so no two tasks copy to the same one. Assets are
// counted when selected, before any copy is tried.
Error Build::WriteAssets(std::ostream& w) {
  auto entries = AssetEntries(website->theme.get(), website.get(), pages.get());
  if (!entries.ok()) return entries.error();
  std::vector<Asset> selected;
  for (auto& a : *entries) {
    // An incremental build renews only the files next to its pages; theme and website files are
    // left as they are.
    if (incremental && a.source != AssetSource::kPage) continue;
    selected.push_back(std::move(a));
  }
  for (const auto& a : selected) {
    auto clean = files::CleanRelativePath(a.rel_path);
    status.assets.Increment(1, clean.ok() ? *clean : a.rel_path);
  }
  FirstError first;
  tbb::task_group group;
  for (const auto& a : selected) {
    // The tasks hold pointers into `selected`, which therefore must not change until the wait
    // below is over.
    group.run([&, asset = &a] { first.Set(CopyAsset(*asset, w)); });
  }
  group.wait();
  return first.Get();
}

Error Build::WriteFeeds(std::ostream& w) {
  FirstError first;
  tbb::task_group group;
  for (const auto& p : pages->items) {
    if (!p->feed) continue;
    group.run([&, page = p.get()] { first.Set(WriteFeedAtom(*this, *page->feed, page->path, w)); });
  }
  group.wait();
  return first.Get();
}

// Renders in memory first and touches the disk only when that succeeded, so a page that fails
// leaves no empty directory. A page that needs withheld texts is not a failure: it is noted for
// RenderAgainWithTexts and success is returned, with no bytes counted for the first attempt.
Error Build::WritePage(const Page& page, std::ostream& w) {
  if (Error err = context_.Err()) return err;
  // Checked before anything is created, so a path such as "../../x" (from a tag or a
  // directory name) leaves no directory outside the build behind.
  auto out = AbsolutePath(PageOutputPath(page, *website));
  if (!out.ok()) return out.error();
  auto rendered = RenderPage(*this, *website, page, w);
  if (!rendered.ok() && rendered.error().Is(ErrReadsWithheldTexts())) {
    // Rendered again, with every text back in memory, once all stages are done.
    std::lock_guard lock(rerender_mu_);
    rerender_.push_back(&page);
    return Error();
  }
  if (!rendered.ok()) {
    // Generated pages (tag pages) have no file: their public path names them.
    std::string name = website->RelativePath(page.uri.path);
    if (name.starts_with("../")) name = page.path;
    return Error::Wrapped(
        "failed to generate " + Quote(name) + " with error: " + rendered.error().message(),
        rendered.error());
  }
  if (Error err = base::MkdirAll(base::DirPath(*out), 0755)) return err;
  status.bytes.Increment(static_cast<int64_t>(rendered->size()), "pages");
  return WriteOutput(*out, *rendered, OutputKind::kPage, w);
}

Error Build::WritePages(std::ostream& w) {
  FirstError first;
  tbb::task_group group;
  for (const auto& p : pages->items) {
    // LoadContextInto has already dropped the drafts it knew, so this concerns pages that joined
    // the list later.
    if (p->draft && !include_drafts) {
      Print(w, "draft " + QuotedName(website->RelativePath(p->uri.path)) + " skipped\n");
      continue;
    }
    group.run([&, page = p.get()] { first.Set(WritePage(*page, w)); });
  }
  group.wait();
  return first.Get();
}

// Runs after the stages, once assets and pages are in place. The asset list is worked out again
// rather than passed on by WriteAssets, and both writers get the same one.
Error Build::WriteSiteIndexes(std::ostream& w) {
  const WebsiteConfig& c = website->config;
  if (!c.sitemap && !c.search_index) return Error();
  // The site's own files at these paths have been copied by now; they are checked, not lost.
  auto assets = AssetEntries(website->theme.get(), website.get(), pages.get());
  if (!assets.ok()) return assets.error();
  if (c.sitemap) {
    if (Error err = WriteSitemap(*this, *assets, w)) return err;
  }
  if (c.search_index) return WriteSearchIndex(*this, *assets, w);
  return Error();
}

// Returns no error on purpose: the site itself is written by now, so a failure here is logged and
// the build goes on to succeed. The result is passed in ready made, so the time spent on this file
// is not in its duration.
void Build::WriteBuildData(const BuildResult& result, std::ostream& w) {
  if (config.data_file.empty()) return;
  auto skip = [&](const Error& err) {
    Print(w, "build data " + Quote(config.data_file) + " skipped: " + err.message() + "\n");
  };
  auto abs = AbsolutePath(config.data_file);
  if (!abs.ok()) return skip(abs.error());
  if (Error err = base::MkdirAll(base::DirPath(*abs), 0755)) return skip(err);
  auto json = result.ToJSON();
  if (!json.ok()) return skip(json.error());
  if (Error err = WriteFile(*abs, *json, w)) return skip(err);
}

// Lists the data and log files in ".deploymentignore" next to the output. Existing entries keep
// their order and come first; missing artifacts are added after them. As with the build data, a
// failure is logged and does not fail the build.
void Build::WriteDeploymentIgnore(std::ostream& w) {
  // Brings settings and existing lines to one form so that they can be compared: "
  // \logs\build.log" becomes "logs/build.log". A line of blanks or slashes alone becomes empty and
  // is dropped.
  auto normalize = [](std::string_view line) {
    std::string s(base::TrimSpace(line));
    for (char& ch : s) {
      if (ch == '\\') ch = '/';
    }
    size_t start = s.find_first_not_of('/');
    return start == std::string::npos ? std::string() : s.substr(start);
  };
  std::vector<std::string> artifacts;
  for (const auto* p : {&config.data_file, &config.log_file}) {
    if (!p->empty()) artifacts.push_back(normalize(*p));
  }
  if (artifacts.empty()) return;
  if (!uri) {
    Print(w, "deployment ignore skipped: build.uri is required\n");
    return;
  }
  auto path = AbsolutePath(".deploymentignore");
  if (!path.ok()) {
    Print(w, "deployment ignore skipped: " + path.error().message() + "\n");
    return;
  }
  std::vector<std::string> lines;
  // Never read through a link: it could show another file's lines in the build's own.
  auto existing = base::ReadRegularFile(*path, base::kMaxSettingsFileBytes, /*follow_links=*/false);
  // A file that does not exist yet just means an empty list. After any other read error nothing is
  // written, since that would replace entries that could not be read.
  if (!existing.ok() && !existing.error().Is(base::ErrNotExist())) {
    Print(w, "deployment ignore skipped: " + existing.error().message() + "\n");
    return;
  }
  if (existing.ok()) {
    size_t start = 0;
    const std::string& text = *existing;
    // The bound includes the end of the text, so after a final newline one empty line is taken,
    // dropped, and ends the loop. A last line without a newline is read in the same way.
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = normalize(
          std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start));
      if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) {
        lines.push_back(line);
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  bool appended = false;
  for (const auto& a : artifacts) {
    if (std::find(lines.begin(), lines.end(), a) != lines.end()) continue;
    // Adding to `lines` at once also keeps an artifact from being listed twice when both settings
    // name the same path.
    lines.push_back(a);
    appended = true;
  }
  // With nothing to add the file is left untouched, even if its lines are spelled differently from
  // their normalized form.
  if (!appended) return;
  std::string body;
  for (const auto& l : lines) body += l + "\n";
  if (Error err = base::MkdirAll(base::DirPath(*path), 0755)) {
    Print(w, "deployment ignore skipped: " + err.message() + "\n");
    return;
  }
  if (Error err = WriteFile(*path, body, w)) {
    Print(w, "deployment ignore skipped: " + err.message() + "\n");
  }
}

// Runs before the website is loaded, so that load messages and errors reach the log file as well.
// It therefore repeats the checks on id and path that it needs, instead of waiting for Validate.
Error Build::OpenLog(LogStream& log) {
  if (!uri) return Error::New("build.uri is required");
  if (!id.empty()) {
    if (Error err = ValidateBuildId(id)) return err;
  }
  if (!config.log_file.empty()) {
    if (Error err = ArtifactPathError(config.log_file)) return err;
    auto abs = AbsolutePath(config.log_file);
    if (!abs.ok()) return abs.error();
    // The log is renamed into place when the build ends; over a directory that would fail
    // with nobody left to tell, and the build would end without its log.
    struct stat st {};
    // lstat looks at a link itself and not at its target, which fits a rename, since that replaces
    // the link.
    if (::lstat(abs->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Error::New("build log file " + Quote(config.log_file) + " is a directory");
    }
    if (Error err = base::MkdirAll(base::DirPath(*abs), 0755)) return err;
    if (Error err = log.OpenFile(*abs)) return err;
  }
  return Error();
}

Error Build::Execute(const scripting::Context& context) {
  // Set again only at the very end, so after any early return the build does not count as
  // rebuildable.
  rebuildable_ = false;
  context_ = context;
  warnings.Reset();
  LogStream log(out != nullptr ? out : &std::cout);
  WarningsKeeper keep_warnings(log, last_warnings_);
  if (Error err = OpenLog(log)) return err;
  // A server that rebuilds keeps its pages between builds; a one-shot build needs only what
  // every page reads of the others in memory.
  withhold_texts_ = !memo && uri.has_value();
  Print(log, "build " + Quote(id) + " starting\n");
  auto start = std::chrono::steady_clock::now();
  if (memo) memo->Begin();

  if (Error err = LoadContextInto(log)) return err;
  if (Error why = markdown::HighlightingUnavailable()) {
    Print(log, "warning: code highlighting unavailable: " + why.message() + "\n");
  }
  scripting::FuncMap merged = website->theme->plugins().GetFuncMap();
  // Website plugins come second and replace theme plugins of the same name.
  for (auto& [name, fn] : website->plugins.GetFuncMap()) merged[name] = fn;
  // A call already running ends within its own time limit; no new one starts once cancelled.
  for (auto& [name, fn] : merged) {
    fn = [this,
          call = std::move(fn)](std::span<const data::Value> args) -> base::Result<data::Value> {
      if (Error err = context_.Err()) return err;
      return call(args);
    };
  }
  // The finished map is const and shared, so the parallel render tasks can look up functions in it
  // without a lock.
  func_map_ = std::make_shared<const scripting::FuncMap>(std::move(merged));
  if (Error err = Validate()) return err;
  for (const Finding& f : UnknownDirectiveAttributes(*website->theme)) {
    warnings.Add(log, f.file, f.line, f.what);
  }
  // The check during loading saw only discovered pages. This one covers the list as it is about to
  // be written, including pages added while linking, and has to come before the stages, where two
  // tasks could write the same file.
  if (Error err = CheckOutputCollisions(OutputPaths(*website, *pages, !include_drafts))) return err;

  // Each stage stores its error in its own variable, which is read only after the wait, so no lock
  // is needed. A failing stage does not stop the other two: if feeds and pages both fail, both run
  // to their end and the feed error is reported.
  Error assets_err, feeds_err, pages_err;
  {
    tbb::task_group stages;
    stages.run([&] { assets_err = WriteAssets(log); });
    stages.run([&] { feeds_err = WriteFeeds(log); });
    stages.run([&] { pages_err = WritePages(log); });
    stages.wait();
  }
  // The first failure in stage order keeps the reported error stable across runs.
  for (const Error* err : {&assets_err, &feeds_err, &pages_err}) {
    if (*err) return *err;
  }
  if (Error err = RenderAgainWithTexts(log)) return err;
  if (!incremental) {
    if (Error err = WriteSiteIndexes(log)) return err;
  }
  if (Error err = Finish(log, start)) return err;
  // Reached only by a build that succeeded, so a failed one does not settle what the memo keeps.
  if (memo) memo->KeepClaimed();
  if (memo && !incremental) {
    reach_ = std::make_shared<const TemplateReach>(ScanTemplateReach(*website));
    rebuildable_ = true;
  }
  return Error();
}

// The duration is stored before Result is called, because Result copies it. It covers the time up
// to here, without the two artifact files written next.
Error Build::Finish(LogStream& log, std::chrono::steady_clock::time_point start) {
  status.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  auto built = Result();
  if (!built.ok()) return built.error();
  const BuildResult& result = *built;
  WriteBuildData(result, log);
  WriteDeploymentIgnore(log);

  // A changeable copy, because looking up a missing key inserts it: a site without feeds gets 0
  // and shows "0 B".
  auto bytes = result.bytes;
  char summary[512];
  std::snprintf(summary, sizeof summary,
                "\nPages:  %8lld (%s)\nAssets: %8lld (%s)\nFeeds:  %8lld (%s)\nTags:   %8lld\n"
                "----------------\nTOTAL %8lldms\n",
                static_cast<long long>(result.page_count), ByteSize(bytes["pages"]).c_str(),
                static_cast<long long>(result.assets.size()), ByteSize(bytes["assets"]).c_str(),
                static_cast<long long>(result.feed_count), ByteSize(bytes["feeds"]).c_str(),
                static_cast<long long>(result.tags.size()),
                static_cast<long long>(result.duration_ms));
  Print(log, "build " + Quote(id) + " completed\n");
  Print(log, summary);
  if (int n = log.warnings(); n > 0) {
    Print(log, std::to_string(n) + (n == 1 ? " warning\n" : " warnings\n"));
  }
  // Comes after the summary and the warning count, so that both are in the log file too.
  log.CloseFile();
  return Error();
}

}  // namespace quolm::site
