// Change detection: added, updated (by time or size, also to an older time), removed, and the
// entries that never count.
#include "devserver/watcher.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <sstream>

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

}  // namespace
}  // namespace quolm::devserver
