// End-to-end behaviour of the development server's change detection: edits seen through
// change events long before the scan interval, dependency directories left alone, a deleted
// build directory built again, a rebuild stuck in a script abandoned for a newer change, and
// the warnings of every rebuild counted.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/background.h"
#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::BackgroundProcess;
using testing::Contains;
using testing::TempDir;
using testing::WriteFile;

const std::string kSites = std::string(QUOLM_TEST_FIXTURES) + "/sites";
// Long enough for a build on a busy machine, and well below the hour-long scan interval the
// tests that need events use: what arrives within it was not found by a scan.
constexpr seconds kWait(40);
constexpr const char* kHour = "3600";

// A copy of a fixture website served by a running `dev server` with the given scan interval.
class WatchedSite {
 public:
  WatchedSite(const std::string& fixture, const std::string& interval,
              const std::function<void(const std::string& root)>& prepare = nullptr)
      : root_(dir_.Join("site")) {
    fs::copy(kSites + "/" + fixture, root_, fs::copy_options::recursive);
    if (prepare) prepare(root_);
    process_ = testing::StartQuolmctl(
        {"dev", "server", "-c", root_ + "/site.yaml", "--id", "dev", "--host", "127.0.0.1",
         "--port", std::to_string(testing::FreeLoopbackPort()), "--interval", interval});
  }
  ~WatchedSite() {
    process_->Signal(SIGTERM);
    process_->Wait(kWait);
  }

  // Waits for `text` after what the last wait returned, and then for the end of the next
  // rebuild to complete (the empty line after its summary); returns the output up to there.
  std::string WaitForBuildAfter(const std::string& text) {
    std::string out;
    size_t at = mark_;
    for (const std::string& part : {text, std::string("\nTOTAL "), std::string("\n\n")}) {
      if (!process_->WaitForOutput(part, kWait, at)) {
        ADD_FAILURE() << "no " << part << " in:\n" << process_->Output().substr(mark_);
        return "";
      }
      out = process_->Output();
      at = out.find(part, at) + part.size();
    }
    std::string done = out.substr(mark_, at - mark_);
    mark_ = at;
    return done;
  }
  std::string WaitForBuild() { return WaitForBuildAfter(""); }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  BackgroundProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::string root_;
  std::unique_ptr<BackgroundProcess> process_;
  size_t mark_ = 0;
};

TEST(DevServerWatch, SeesEditsNewDirectoriesAndRemovalsWithoutWaitingForTheScan) {
  WatchedSite site("minimal", kHour);
  // The first build comes at once, not an interval after the start.
  std::string first = site.WaitForBuild();
  EXPECT_TRUE(Contains(first, "\n5 changes detected, refreshing build...\n\n")) << first;

  WriteFile(site.Path("content/about/index.md"), "---\ntitle: About\n---\nEdited about.\n");
  std::string edit = site.WaitForBuildAfter("about/index.md updated");
  EXPECT_TRUE(Contains(edit, "\nfile " + site.Path("content/about/index.md") + " updated\n\n" +
                                 "1 change detected, refreshing build...\n"))
      << edit;

  // An editor's save: a new version written beside the file, then renamed over it.
  WriteFile(site.Path("content/about/.index.md.new"), "---\ntitle: About\n---\nRenamed.\n");
  fs::rename(site.Path("content/about/.index.md.new"), site.Path("content/about/index.md"));
  site.WaitForBuildAfter("content/about/index.md updated\n");

  // Directories made after the start are watched as they appear.
  fs::create_directories(site.Path("content/posts/2024"));
  WriteFile(site.Path("content/posts/2024/first/index.md"), "---\ntitle: First\n---\nNew.\n");
  site.WaitForBuildAfter("file " + site.Path("content/posts/2024/first/index.md") + " added\n");
  WriteFile(site.Path("content/posts/2024/first/index.md"), "---\ntitle: First\n---\nAgain.\n");
  site.WaitForBuildAfter("content/posts/2024/first/index.md updated\n");

  fs::remove_all(site.Path("content/posts"));
  site.WaitForBuildAfter("content/posts/2024/first/index.md removed\n");
  EXPECT_FALSE(fs::exists(site.Path("builds/dev/posts/2024/first/index.html")));
}

TEST(DevServerWatch, DependencyDirectoriesCountOnlyWhereTheWebsiteReadsThem) {
  WatchedSite site("minimal", "1", [](const std::string& root) {
    for (int i = 0; i < 30; ++i) {
      WriteFile(root + "/node_modules/pkg/lib/f" + std::to_string(i) + ".js", "x");
    }
    WriteFile(root + "/content/about/node_modules/pkg/index.js", "x");
    WriteFile(root + "/static/node_modules/pkg/index.js", "x");
  });
  std::string first = site.WaitForBuild();
  // Five website files; the copies of a package inside the content and static directories
  // are part of the site.
  EXPECT_TRUE(Contains(first, "\n7 changes detected, refreshing build...\n\n")) << first;
  EXPECT_TRUE(Contains(first, "file " + site.Path("static/node_modules/pkg/index.js") + " added"))
      << first;
  EXPECT_FALSE(Contains(first, site.Path("node_modules/pkg"))) << first;

  WriteFile(site.Path("node_modules/pkg/lib/f0.js"), "changed");
  WriteFile(site.Path("node_modules/other/index.js"), "new");
  WriteFile(site.Path("content/index.md"), "---\ntitle: Home\n---\nThe home page, edited.\n");
  std::string edit = site.WaitForBuild();
  EXPECT_TRUE(Contains(edit, "\n1 change detected, refreshing build...\n")) << edit;
  EXPECT_FALSE(Contains(edit, "node_modules")) << edit;
}

TEST(DevServerWatch, ADeletedBuildDirectoryIsBuiltAgain) {
  WatchedSite site("minimal", "1");
  site.WaitForBuild();
  fs::remove_all(site.Path("builds/dev"));
  std::string again = site.WaitForBuild();
  EXPECT_TRUE(Contains(again, "writing ")) << again;
  EXPECT_TRUE(fs::exists(site.Path("builds/dev/index.html")));
  EXPECT_TRUE(fs::exists(site.Path("builds/dev/about/index.html")));
}

TEST(DevServerWatch, ANewerChangeAbandonsARebuildStuckInAScript) {
  WatchedSite site("minimal", "1", [](const std::string& root) {
    WriteFile(root + "/data/stuck.js",
              "export default function () { console.log('spinning'); for (;;) {} }\n");
  });
  // Running, so read before the fix below is written.
  ASSERT_TRUE(site.process().WaitForOutput("spinning\n", kWait)) << site.process().Output();
  // A rebuild is given a second before a change can abandon it: saved again until it does.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int turn = 0; std::chrono::steady_clock::now() < deadline; ++turn) {
    WriteFile(site.Path("data/stuck.js"),
              "export default function () { return { ok: " + std::to_string(turn) + " }; }\n");
    if (site.process().WaitForOutput("data/stuck.js updated\n", std::chrono::milliseconds(300))) {
      break;
    }
  }
  site.WaitForBuildAfter("data/stuck.js updated\n");
  EXPECT_TRUE(fs::exists(site.Path("builds/dev/index.html")));
}

TEST(DevServerWatch, EveryRebuildCountsItsOwnWarnings) {
  const std::string bad_date = "---\ntitle: Dated\ncreated_at: someday\n---\nText.\n";
  WatchedSite site("minimal", "1", [&](const std::string& root) {
    WriteFile(root + "/content/dated/index.md", bad_date);
  });
  const std::string warning = "created_at \"someday\" is neither an RFC 3339 time";
  std::string first = site.WaitForBuild();
  EXPECT_TRUE(Contains(first, warning)) << first;
  EXPECT_TRUE(Contains(first, "ms\n1 warning\n\n")) << first;

  // The page alone is rendered again, and still warned about.
  WriteFile(site.Path("content/dated/index.md"), bad_date + "More text.\n");
  std::string edit = site.WaitForBuildAfter("dated/index.md updated");
  EXPECT_FALSE(Contains(edit, "website \"")) << edit;
  EXPECT_TRUE(Contains(edit, warning)) << edit;
  EXPECT_TRUE(Contains(edit, "ms\n1 warning\n\n")) << edit;

  // A whole rebuild warns again about the same page.
  std::string layout = testing::ReadFileOrDie(site.Path("layouts/default.html"));
  WriteFile(site.Path("layouts/default.html"), layout + "<!-- changed -->\n");
  std::string whole = site.WaitForBuildAfter("layouts/default.html updated");
  EXPECT_TRUE(Contains(whole, "website \"")) << whole;
  EXPECT_TRUE(Contains(whole, warning)) << whole;
  EXPECT_TRUE(Contains(whole, "ms\n1 warning\n\n")) << whole;
}

}  // namespace
}  // namespace quolm
