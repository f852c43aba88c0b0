// Change detection: added, updated (by time or size, also to an older time), removed, the
// entries that never count, and the change events that start a scan.
#include "devserver/watcher.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "devserver/directory_events.h"
#include "support/process.h"

namespace quolm::devserver {
namespace {

namespace fs = std::filesystem;

int Scan(Watcher& w, std::string* out = nullptr) {
  std::ostringstream s;
  auto n = w.Scan(s);
  EXPECT_TRUE(n.ok()) << n.error().message();
  if (out) *out = s.str();
  return n.ok() ? *n : -1;
}

void SetTime(const std::string& path, time_t t) {
  utimbuf times{t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST(Watcher, ReportsAddedUpdatedAndRemovedFiles) {
  testing::TempDir dir;
  dir.Write("site.yaml", "title: x\n");
  dir.Write("content/index.md", "home");
  dir.Write("content/.draft.md", "draft");
  dir.Write(".git/HEAD", "ref");
  dir.Write(".hidden", "x");
  dir.Write("builds/dev/index.html", "out");
  dir.Write("buildsmore/a.txt", "counts");
  Watcher w(dir.path(), "builds");

  std::string out;
  EXPECT_EQ(Scan(w, &out), 4);
  EXPECT_EQ(out, "\nfile " + dir.Join("buildsmore/a.txt") + " added\nfile " +
                     dir.Join("content/.draft.md") + " added\nfile " +
                     dir.Join("content/index.md") + " added\nfile " + dir.Join("site.yaml") +
                     " added\n");
  EXPECT_EQ(Scan(w, &out), 0);
  EXPECT_EQ(out, "");

  // Same size, older time (a restored copy): updated. Then the record is refreshed.
  SetTime(dir.Join("content/index.md"), 1000000000);
  EXPECT_EQ(Scan(w, &out), 1);
  EXPECT_EQ(out, "\nfile " + dir.Join("content/index.md") + " updated\n");
  EXPECT_EQ(Scan(w), 0);

  // Same time, other size: updated.
  dir.Write("content/index.md", "home, longer");
  SetTime(dir.Join("content/index.md"), 1000000000);
  EXPECT_EQ(Scan(w, &out), 1);

  // A time in the future is an update once, not on every scan.
  SetTime(dir.Join("site.yaml"), time(nullptr) + 3600);
  EXPECT_EQ(Scan(w), 1);
  EXPECT_EQ(Scan(w), 0);

  // Ignored places never count.
  dir.Write(".git/ORIG_HEAD", "ref");
  dir.Write("builds/dev/new.html", "out");
  EXPECT_EQ(Scan(w), 0);

  fs::remove(dir.Join("content/.draft.md"));
  EXPECT_EQ(Scan(w, &out), 1);
  EXPECT_EQ(out, "\nfile " + dir.Join("content/.draft.md") + " removed\n");
  EXPECT_EQ(w.last_changes(), std::vector<std::string>{dir.Join("content/.draft.md")});
  EXPECT_EQ(Scan(w), 0);
}

TEST(Watcher, ListingErrorsEndTheScan) {
  testing::TempDir dir;
  dir.Write("root", "a file, not a directory");
  Watcher w(dir.Join("root"), "builds");
  std::ostringstream out;
  auto n = w.Scan(out);
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.error().message().find("is not a directory"), std::string::npos)
      << n.error().message();
}

TEST(Watcher, DependencyDirectoriesCountOnlyInsideDirectoriesTheWebsiteReads) {
  testing::TempDir dir;
  for (const char* rel :
       {"site.yaml", "README.md", "node_modules/pkg/index.js", "lib/bower_components/x/x.js",
        "jspm_packages/y.js", "content/node_modules/page.md", "static/vendor/node_modules/a.js",
        "theme/blocks/node_modules/b.html", "theme/node_modules/c.js", "content/.quolm-tmp-1",
        ".env", "content/.draft.md"}) {
    dir.Write(rel, "x");
  }
  Watcher w(WatchRule{dir.path(), "builds", {"content", "static", "theme/blocks"}});
  std::string out;
  EXPECT_EQ(Scan(w, &out), 6);
  EXPECT_EQ(out, "\nfile " + dir.Join("README.md") + " added\nfile " +
                     dir.Join("content/.draft.md") + " added\nfile " +
                     dir.Join("content/node_modules/page.md") + " added\nfile " +
                     dir.Join("site.yaml") + " added\nfile " +
                     dir.Join("static/vendor/node_modules/a.js") + " added\nfile " +
                     dir.Join("theme/blocks/node_modules/b.html") + " added\n");

  // A website whose static directory is its root publishes everything below it.
  w.set_rule(WatchRule{dir.path(), "builds", {""}});
  EXPECT_EQ(Scan(w), 4);
  EXPECT_EQ(w.last_changes().size(), 4u);
}

TEST(Watcher, APartialScanReportsOnlyThePartsItIsGiven) {
  testing::TempDir dir;
  dir.Write("site.yaml", "title: x\n");
  dir.Write("content/a/index.md", "a");
  dir.Write("content/b/index.md", "b");
  dir.Write("content/b/deep/img.png", "png");
  Watcher w(dir.path(), "builds");
  EXPECT_EQ(Scan(w), 4);

  dir.Write("content/a/index.md", "a, edited");
  dir.Write("content/a/new.md", "new");
  dir.Write("site.yaml", "title: changed\n");
  fs::remove_all(dir.Join("content/b"));
  std::ostringstream out;
  auto n = w.ScanParts({"content/a"}, {"content/b"}, out);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(out.str(), "\nfile " + dir.Join("content/a/index.md") + " updated\nfile " +
                           dir.Join("content/a/new.md") + " added\nfile " +
                           dir.Join("content/b/deep/img.png") + " removed\nfile " +
                           dir.Join("content/b/index.md") + " removed\n");
  // The settings file was outside the parts: the next whole scan finds it.
  std::string rest;
  EXPECT_EQ(Scan(w, &rest), 1);
  EXPECT_EQ(rest, "\nfile " + dir.Join("site.yaml") + " updated\n");

  // A directory made with its files is one part; its parent's files are not read.
  dir.Write("content/c/d/e.md", "e");
  out.str("");
  n = w.ScanParts({}, {"content/c"}, out);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(out.str(), "\nfile " + dir.Join("content/c/d/e.md") + " added\n");
}

// Waits on `events` in the background; `act` runs meanwhile. True when a change was
// reported before `patience` passed after `act`.
bool ChangeReported(DirectoryEvents& events, const std::function<void()>& act,
                    std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  auto waited = std::async(std::launch::async, [&] {
    return events.WaitForChange(std::chrono::milliseconds(50), std::chrono::seconds(5));
  });
  act();
  if (waited.wait_for(patience) == std::future_status::timeout) events.Stop();
  return waited.get();
}

class DirectoryEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("site.yaml", "title: x\n");
    dir_.Write("content/index.md", "home");
    dir_.Write("node_modules/pkg/index.js", "x");
    dir_.Write("builds/dev/index.html", "out");
    dir_.Write(".git/HEAD", "ref");
  }
  // A fresh watcher of the directory: a stopped one stays stopped.
  std::unique_ptr<DirectoryEvents> Open() {
    auto events = DirectoryEvents::Open();
    if (events) events->Watch(WatchRule{dir_.path(), "builds", {"content"}});
    return events;
  }
  testing::TempDir dir_;
};

TEST_F(DirectoryEventsTest, ReportEditsRenamesAndFilesInNewDirectories) {
  auto events = Open();
  ASSERT_NE(events, nullptr);
  const std::string page = dir_.Join("content/index.md");
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"a write", [&] { dir_.Write("content/index.md", "edited"); }},
      {"a new time alone", [&] { SetTime(page, 1000000000); }},
      {"a rename over the file",
       [&] {
         dir_.Write("content/.index.md.new", "renamed");
         fs::rename(dir_.Join("content/.index.md.new"), page);
       }},
      {"a new directory", [&] { fs::create_directories(dir_.Join("content/a/b")); }},
      // Written into the directory made by the case before, once it is watched.
      {"a file in it", [&] { dir_.Write("content/a/b/page.md", "new"); }},
      {"a removal", [&] { fs::remove_all(dir_.Join("content/a")); }},
      {"the settings file", [&] { dir_.Write("site.yaml", "title: y\n"); }},
  };
  for (const auto& c : cases) EXPECT_TRUE(ChangeReported(*events, c.act)) << c.what;
  // Where they happened, for a scan of those parts alone.
  DirectoryEvents::Dirty dirty = events->TakeDirty();
  EXPECT_FALSE(dirty.all);
  EXPECT_EQ(dirty.dirs, (std::set<std::string>{"", "content", "content/a/b"}));
  EXPECT_EQ(dirty.trees, (std::set<std::string>{"content/a", "content/a/b"}));
  EXPECT_TRUE(events->TakeDirty().dirs.empty());
}

TEST_F(DirectoryEventsTest, ABurstOfEventsIsOneChange) {
  auto events = Open();
  ASSERT_NE(events, nullptr);
  // Truncate, write in pieces, then rename a second file over it: steps a little apart.
  EXPECT_TRUE(ChangeReported(*events, [&] {
    for (int i = 0; i < 5; ++i) {
      dir_.Write("content/index.md", std::string(static_cast<size_t>(i) * 100, 'x'));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    dir_.Write("content/.index.md.new", "final");
    fs::rename(dir_.Join("content/.index.md.new"), dir_.Join("content/index.md"));
  }));
  EXPECT_FALSE(ChangeReported(
      *events, [] {}, std::chrono::milliseconds(300)));
}

TEST_F(DirectoryEventsTest, PlacesThatNeverCountStayQuiet) {
  auto events = Open();
  ASSERT_NE(events, nullptr);
  EXPECT_FALSE(ChangeReported(
      *events,
      [&] {
        dir_.Write("node_modules/pkg/index.js", "changed");
        dir_.Write("node_modules/other/new.js", "new");
        dir_.Write("builds/dev/index.html", "rebuilt");
        dir_.Write("builds/other/index.html", "new");
        dir_.Write(".git/ORIG_HEAD", "ref");
        dir_.Write(".hidden", "x");
        // Reading changes nothing.
        (void)testing::ReadFileOrDie(dir_.Join("content/index.md"));
      },
      std::chrono::milliseconds(500)));
}

TEST_F(DirectoryEventsTest, ReportTheRemovalOfAWatchedBuildDirectory) {
  auto events = Open();
  ASSERT_NE(events, nullptr);
  events->WatchRemoval(dir_.Join("builds/dev"));
  EXPECT_TRUE(ChangeReported(*events, [&] { fs::remove_all(dir_.Join("builds")); }));
}

}  // namespace
}  // namespace quolm::devserver
