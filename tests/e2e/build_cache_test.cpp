// End-to-end behaviour of the conversion cache of `quolmctl build`: a second build, one after
// an edit, one after the highlighter was missing, and one over a damaged cache all write what
// a build without the cache writes; the development server starts from what builds kept; and
// the cache's directory is never a build's.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/background.h"
#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::CopyFixture;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadTree;
using testing::RunQuolmctl;
using testing::TempDir;
using testing::WriteFile;

using Tree = std::map<std::string, std::string>;

// The tests edit this page by searching for "Comparing values" and "return" and replacing the
// first hit, so both must stay in it, and "return" must occur first in the cpp block. The second
// block names an unknown language.
const char kCodePage[] = R"(---
title: Code
tags: [code]
---
Comparing values #cpp:

```cpp
if (a < b) { return "done"; }
```

```no-such-language
kept <plain>
```
)";

// The minimal site with a page of highlighted code, in `dir`.
std::string MakeSite(const TempDir& dir) {
  // Each test works on its own copy, so builds and caches written under the site never reach the
  // fixture or another test.
  std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  WriteFile(site + "/content/code/index.md", kCodePage);
  return site;
}

// Builds `site` as `id` and returns what the build wrote; a failed build fails the test.
Tree BuildTree(const std::string& site, const std::string& id,
               const std::vector<std::string>& extra = {}, const ProcessOptions& options = {},
               std::string* out = nullptr) {
  // The id names the output directory, so builds under different ids lie side by side and can be
  // compared. Comparing two trees covers both the set of files and their contents.
  std::vector<std::string> args{"build", "-c", site + "/site.yaml", "--id", id};
  args.insert(args.end(), extra.begin(), extra.end());
  ProcessResult r = RunQuolmctl(args, options);
  // This check does not stop the function, which returns a value; after a failed build the tree is
  // still read and the test is marked as failed.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  if (out != nullptr) *out = r.out;
  return ReadTree(site + "/builds/" + id);
}

TEST(BuildCache, LaterBuildsWriteWhatABuildWithoutTheCacheWrites) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const std::string cache = site + "/builds/.cache";
  Tree first = BuildTree(site, "first");
  // Comes first because the comparisons below would also hold if no build highlighted anything.
  ASSERT_TRUE(Contains(first["code/index.html"], "<span class=\"hljs-keyword\">return</span>"))
      << first["code/index.html"];
  EXPECT_FALSE(ReadTree(cache).empty());

  EXPECT_EQ(BuildTree(site, "second"), first);
  // The cache is removed so that the check after the next build can tell whether --no-cache
  // creates it again.
  fs::remove_all(cache);
  EXPECT_EQ(BuildTree(site, "uncached", {"--no-cache"}), first);
  EXPECT_FALSE(fs::exists(cache)) << "--no-cache writes no cache";

  // Fills the cache again with the unedited page, so that the edited build has old entries it must
  // not use.
  BuildTree(site, "warm");
  std::string edited = kCodePage;
  // 16 is the length of "Comparing values" and 6 that of "return". Prose and code both change, so
  // neither the old page nor its old code block may be reused.
  edited.replace(edited.find("Comparing values"), 16, "Edited text");
  edited.replace(edited.find("return"), 6, "throw");
  WriteFile(site + "/content/code/index.md", edited);
  Tree after = BuildTree(site, "edited");
  EXPECT_TRUE(Contains(after["code/index.html"], "Edited text")) << after["code/index.html"];
  EXPECT_TRUE(Contains(after["code/index.html"], "<span class=\"hljs-keyword\">throw</span>"));
  EXPECT_EQ(after, BuildTree(site, "edited-uncached", {"--no-cache"}));
}

TEST(BuildCache, ConversionsMadeWithoutTheHighlighterAreNotKept) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  std::string log;
  // The variable points the script engine at a file that does not exist. The build must still
  // succeed, as BuildTree checks, with a warning and plain code.
  Tree plain =
      BuildTree(site, "plain", {}, {.env = {{"QUOLM_V8_ENGINE", dir.Join("missing.so")}}}, &log);
  EXPECT_TRUE(Contains(log, "warning: code highlighting unavailable")) << log;
  EXPECT_FALSE(Contains(plain["code/index.html"], "hljs-keyword")) << plain["code/index.html"];

  // Runs over the same site and cache: had the plain conversion been kept, the keyword markup
  // would be missing here.
  Tree highlighted = BuildTree(site, "highlighted");
  EXPECT_TRUE(Contains(highlighted["code/index.html"], "hljs-keyword"))
      << highlighted["code/index.html"];
  EXPECT_EQ(highlighted, BuildTree(site, "uncached", {"--no-cache"}));
}

TEST(BuildCache, AnEditedPageTakesItsUnchangedCodeFromTheCache) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  BuildTree(site, "first");
  std::string edited = kCodePage;
  // Only the prose changes. The page has to be converted again, while its code blocks are the same
  // as in the first build.
  edited.replace(edited.find("Comparing values"), 16, "Edited text");
  WriteFile(site + "/content/code/index.md", edited);
  // Made with the engine present, this is the expected output. It adds nothing to the cache, so
  // the next build can draw only on what the first one left.
  Tree uncached = BuildTree(site, "uncached", {"--no-cache"});
  // Without the script engine only the cache can have highlighted the code.
  std::string log;
  Tree after =
      BuildTree(site, "edited", {}, {.env = {{"QUOLM_V8_ENGINE", dir.Join("missing.so")}}}, &log);
  // A missing warning shows that the engine was not needed at all, not merely that its failure was
  // hidden.
  EXPECT_FALSE(Contains(log, "warning: code highlighting unavailable")) << log;
  EXPECT_TRUE(Contains(after["code/index.html"], "Edited text"));
  EXPECT_EQ(after, uncached);
}

TEST(BuildCache, TheDevelopmentServerStartsFromWhatBuildsKept) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // An ordinary build with the engine fills the cache; the server below runs without the engine.
  BuildTree(site, "first");
  ProcessOptions options;
  options.env = testing::CleanEnvironment({{"QUOLM_V8_ENGINE", dir.Join("missing.so")}});
  auto server =
      testing::StartQuolmctl({"dev", "server", "-c", site + "/site.yaml", "--id", "dev", "--host",
                              "127.0.0.1", "--port", std::to_string(testing::FreeLoopbackPort())},
                             options);
  ASSERT_TRUE(server->WaitForOutput("build \"dev\" completed", std::chrono::seconds(90)))
      << server->Output();
  // Without the script engine only the cache can have highlighted the code.
  EXPECT_TRUE(Contains(testing::ReadFileOrDie(site + "/builds/dev/code/index.html"),
                       "<span class=\"hljs-keyword\">return</span>"));
  EXPECT_FALSE(Contains(server->Output(), "warning: code highlighting unavailable"))
      << server->Output();
  // The server must end by itself with exit code 0 after SIGTERM, within 60 seconds.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(std::chrono::seconds(60)), 0) << server->Output();
}

TEST(BuildCache, ADamagedCacheNeverChangesTheOutput) {
  // Each case damages the cache that a first build left; the next build still writes what a
  // build without the cache writes.
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> damages = {
      {"entries overwritten inside every pack",
       [](const std::string& entries) {
         // Counting the packs makes the case fail if there was nothing to damage, for otherwise it
         // would pass without testing anything.
         size_t packs = 0;
         for (const auto& e : fs::directory_iterator(entries)) {
           if (!e.is_regular_file()) continue;
           std::string bytes = testing::ReadFileOrDie(e.path().string());
           // The size, the beginning and the end stay as they were: in a pack of 800 bytes, bytes
           // 100 to 399 become x. Damage of this kind cannot be noticed from the file's length.
           std::fill(bytes.begin() + bytes.size() / 8, bytes.begin() + bytes.size() / 2, 'x');
           WriteFile(e.path().string(), bytes);
           ++packs;
         }
         ASSERT_GE(packs, 1u);
       }},
      {"every pack cut short",
       [](const std::string& entries) {
         for (const auto& e : fs::recursive_directory_iterator(entries)) {
           // Here the length does change: each file keeps only its first half, at any depth below
           // the directory.
           if (e.is_regular_file()) fs::resize_file(e.path(), e.file_size() / 2);
         }
       }},
      {"the entries' directory is a file",
       [](const std::string& entries) {
         // With a plain file in the directory's place, the next build can neither read entries
         // there nor add new ones.
         fs::remove_all(entries);
         WriteFile(entries, "not a directory");
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // A new directory for each case keeps one kind of damage from carrying over into the next.
    TempDir dir;
    const std::string site = MakeSite(dir);
    Tree uncached = BuildTree(site, "uncached", {"--no-cache"});
    BuildTree(site, "first");
    // This path must be where builds keep their entries; the damage functions work on whatever it
    // names.
    damage(site + "/builds/.cache/conversions");
    EXPECT_EQ(BuildTree(site, "second"), uncached);
  }
}

TEST(BuildCache, TheCachesDirectoryIsNoBuildId) {
  // The second spelling differs only in case, and on a file system that ignores case it would name
  // the same directory.
  for (const std::string id : {".cache", ".Cache"}) {
    SCOPED_TRACE(id);
    TempDir dir;
    const std::string site = MakeSite(dir);
    ProcessResult r = RunQuolmctl({"build", "-c", site + "/site.yaml", "--id", id});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out,
              "invalid build id \"" + id + "\": the name is reserved for the conversion cache\n");
    // The id is refused before anything is written, so not even the parent directory of the builds
    // appears.
    EXPECT_FALSE(fs::exists(site + "/builds"));
  }
}

}  // namespace
}  // namespace quolm
