// A build: context loading, then assets, feeds and pages written concurrently into a build
// directory, with a progress log, counters, an optional result file and .deploymentignore.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "data/value.h"
#include "scripting/context.h"
#include "site/asset.h"
#include "site/output_memo.h"
#include "site/page.h"
#include "site/warnings.h"
#include "site/website.h"

namespace quolm::site {

class LogStream;
struct TemplateReach;

// Integer counts by lower-cased key under a reader-writer lock.
class Counter {
 public:
  void Increment(int64_t value, std::string_view key);
  std::map<std::string, int64_t> Map() const;
  void Reset();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, int64_t> counters_;
};

struct BuildStatus {
  Counter assets;
  Counter tags;
  Counter bytes;
  int64_t duration_ms = 0;
  void Reset();
};

struct BuildConfig {
  WebsiteConfig website;  // non-empty fields override the settings file for this run
  std::string base_url;
  std::string data_file;
  std::string log_file;
  bool verbose = false;
};

// What `build`, `deploy` and the development server say about the build they make.
struct BuildOptions {
  // The settings file: a file-system path as given, never read as URL text, so directory
  // names such as "c#", "a?b" or "50%" mean themselves.
  std::string config_file;
  // Names the build directory below the website's builds directory.
  std::string id;
  WebsiteConfig overrides;
  std::string data_file;
  std::string log_file;
  // Renders only the page file `page` (into an existing build directory).
  bool incremental = false;
  std::string page;
  // Where the log writes besides the log file; standard output when null.
  std::ostream* out = nullptr;
};

struct BuildResult {
  std::string id;
  std::string uri;
  int64_t page_count = 0;
  int64_t feed_count = 0;
  std::map<std::string, int64_t> assets;
  std::map<std::string, int64_t> tags;
  std::map<std::string, int64_t> bytes;
  int64_t duration_ms = 0;
  base::Result<std::string> ToJSON() const;
};

class Build {
 public:
  std::optional<base::Url> uri;  // build directory
  std::string id;
  std::shared_ptr<Website> website;
  BuildConfig config;
  Environment environment;
  bool incremental = false;
  bool include_drafts = false;
  scripting::VariablePlugins plugins;
  // Absent (null) until given or loaded.
  std::shared_ptr<Pages> pages;
  BuildStatus status;
  // Mistakes that do not stop the build, found while loading and rendering (which is const).
  mutable Warnings warnings;
  // Where the log writes besides the log file; standard output when null.
  std::ostream* out = nullptr;
  // Kept across executions by a caller that rebuilds into the same directory (the development
  // server): files whose bytes did not change are then left as they are.
  std::shared_ptr<OutputMemo> memo;

  // Once `context` is cancelled, running scripts are interrupted, pages and assets not yet
  // started are left out and the execution fails with the context's error.
  base::Error Execute(const scripting::Context& context = scripting::Context::Background());
  // After edits of page files alone (absolute paths, as the pages were discovered), renders
  // again only what shows them: the pages themselves, the feed and tag pages that list them
  // (before or after the edit) and the pages whose templates or content read other pages.
  // Returns false, having written nothing, when that cannot be done safely: then Execute.
  // Needs the memo and a previous successful execution. `context` as for Execute.
  base::Result<bool> ExecuteEdits(
      const std::vector<std::string>& edited,
      const scripting::Context& context = scripting::Context::Background());
  // The warnings the last execution wrote to its log, "FILE:LINE: WHAT" each.
  const std::vector<std::string>& last_warnings() const { return last_warnings_; }
  base::Error LoadContext(std::ostream* w = nullptr);
  // Loads the website from its settings file, as an execution does, and keeps what the load
  // printed: the next execution uses this load (printing that text in its place) instead of
  // loading again.
  base::Error LoadWebsite();
  // Whether a load by LoadWebsite waits for the next execution.
  bool website_loaded() const { return website_loaded_; }
  base::Error Validate() const;
  // The data and log file settings: relative paths of files inside the build directory.
  base::Error ValidateArtifactPaths() const;
  base::Error WriteAssets(std::ostream& w);
  base::Error WriteFeeds(std::ostream& w);
  base::Error WritePages(std::ostream& w);
  base::Error WritePage(const Page& page, std::ostream& w);
  base::Error WriteFile(const std::string& abs_path, std::string_view bytes, std::ostream& w);
  // Writes a file that `produce` hands over in pieces, without holding it whole; its log line
  // is written once the size is known, before the file takes its place. Returns the size.
  using ChunkSink = std::function<base::Error(std::string_view)>;
  base::Result<int64_t> WriteFileInPieces(
      const std::string& abs_path, const std::function<base::Error(const ChunkSink&)>& produce,
      OutputKind kind, std::ostream& w);
  base::Result<std::string> BuildPath(const Page& page) const;
  base::Result<std::string> AbsolutePath(std::string_view rel) const;
  base::Result<std::string> RelativePath(std::string_view path) const;
  base::Result<BuildResult> Result() const;
  data::TemplateData Context() const;
  // The render context of one page (a fresh top-level map, `build` and `qm`).
  data::TemplateData RenderContext(const Page* page) const;
  // The merged variable functions: the theme's, then the website's of the same name.
  std::shared_ptr<const scripting::FuncMap> FuncMap() const { return func_map_; }

 private:
  base::Error LoadContextInto(std::ostream& w);
  base::Error OpenLog(LogStream& log);
  base::Error Finish(LogStream& log, std::chrono::steady_clock::time_point start);
  base::Error WriteOutput(const std::string& abs_path, std::string_view bytes, OutputKind kind,
                          std::ostream& w);
  // site.pages, feeds, tag pages and the template data of the build's pages.
  base::Error LinkPages(std::ostream& w);
  base::Result<std::vector<PagePtr>> LoadEdited(const std::vector<size_t>& slots, std::ostream& w);
  base::Error CopyAsset(const Asset& asset, std::ostream& w);
  void WriteBuildData(const BuildResult& result, std::ostream& w);
  void WriteDeploymentIgnore(std::ostream& w);
  base::Error LoadData(std::ostream& w);
  // The opt-in files that describe the whole site (sitemap, search index), after its pages.
  base::Error WriteSiteIndexes(std::ostream& w);
  base::Error GenerateComputedData(std::ostream& w);

  // Puts every withheld page text back (the store is given up); feed data is made again.
  base::Error RestoreTexts();
  // Renders the pages whose render read withheld texts again, with the texts back.
  base::Error RenderAgainWithTexts(std::ostream& w);

  // The running execution's cancellation; plugin calls made through FuncMap check it.
  scripting::Context context_;
  std::vector<std::string> last_warnings_;
  // Set by LoadWebsite until the next execution takes the load, with the load's own log text.
  bool website_loaded_ = false;
  std::string load_log_;
  bool own_pages_ = false;  // pages point at the website's list
  bool withhold_texts_ = false;
  bool theme_shares_data_ = false;  // theme_data_ is the website's data (one directory)
  std::mutex rerender_mu_;
  std::vector<const Page*> rerender_;
  // Set by a successful whole execution, for ExecuteEdits: whether computed data ran (it may
  // read every page), and which templates read more than their own page.
  bool rebuildable_ = false;
  bool computed_data_ = false;
  std::shared_ptr<const TemplateReach> reach_;
  data::TemplateData theme_data_;
  std::shared_ptr<const scripting::FuncMap> func_map_;
};

// A build of the website `options` names, loaded once (the first execution uses that load),
// logging verbosely; nothing is written yet. Checks the identifier, the incremental page and
// the artifact paths first.
base::Result<std::shared_ptr<Build>> NewBuild(const BuildOptions& options);

// Sizes in the summary: "512 B", "1.5 KB", "2.0 MB", "1.000 GB".
std::string ByteSize(int64_t bytes);

}  // namespace quolm::site
