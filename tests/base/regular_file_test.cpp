// Reading only regular files of bounded size, and exclusive whole-file writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/tempfile.h"
#include "support/process.h"

namespace quolm::base {
namespace {

namespace fs = std::filesystem;
using quolm::testing::TempDir;

// Covers the size limit, files that are not regular, and the choice to follow links.
TEST(ReadRegularFile, ReadsFilesAndRefusesDevicesFifosLinksAndLargeFiles) {
  TempDir dir;
  dir.Write("a.txt", "hello");
  // The limit is inclusive: five bytes fit a limit of 5, and the same file fails with 4 below.
  auto ok = ReadRegularFile(dir.Join("a.txt"), 5);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, "hello");

  auto large = ReadRegularFile(dir.Join("a.txt"), 4);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message(), "read " + dir.Join("a.txt") + ": file larger than 4 bytes");

  // This device never reports an end, so it has to be refused by its kind.
  auto device = ReadRegularFile("/dev/zero", 100);
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message(), "read /dev/zero: not a regular file");

  // Nobody writes to this FIFO. A plain blocking open would wait for a writer forever and hang the
  // test.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  auto fifo = ReadRegularFile(dir.Join("fifo"), 100);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(), "read " + dir.Join("fifo") + ": not a regular file");

  fs::create_symlink(dir.Join("a.txt"), dir.Join("link"));
  EXPECT_TRUE(ReadRegularFile(dir.Join("link"), 100).ok());
  // The same link is refused once following is turned off, though its target is a regular file.
  EXPECT_FALSE(ReadRegularFile(dir.Join("link"), 100, /*follow_links=*/false).ok());

  auto missing = ReadRegularFile(dir.Join("none"), 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
}

// An existing file is left alone with ErrExist, and the check and the creation act as one step
// even between threads.
TEST(WriteFileExclusive, NeverReplacesAndOneOfManyRacingWritersWins) {
  TempDir dir;
  const std::string path = dir.Join("page.md");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success.
  ASSERT_FALSE(WriteFileExclusive(path, "first"));
  Error again = WriteFileExclusive(path, "second");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.Is(ErrExist()));
  EXPECT_EQ(quolm::testing::ReadFileOrDie(path), "first");

  const std::string raced = dir.Join("raced.md");
  // Each thread fills its own slot, and the vector is not resized meanwhile, so no lock is needed.
  std::vector<Error> errors(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] { errors[i] = WriteFileExclusive(raced, std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  int wins = 0;
  for (const Error& e : errors) wins += e ? 0 : 1;
  EXPECT_EQ(wins, 1);
  // The seven losing writers must have removed their temporary files too.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(IsTempName(entry.path().filename().string())) << entry.path();
  }
}

TEST(AtomicFile, LeavesNoTemporaryFileAndWritesNamesOf255Bytes) {
  TempDir dir;
  // 255 bytes is the usual limit for a file name, so a temporary name made by adding to the
  // target's name would be too long.
  const std::string name(255, 'n');
  ASSERT_FALSE(WriteFileAtomic(dir.Join(name), "long"));
  EXPECT_EQ(quolm::testing::ReadFileOrDie(dir.Join(name)), "long");
  {
    // Destroyed without Commit: neither "x" nor its temporary file may remain.
    AtomicFile abandoned;
    ASSERT_FALSE(abandoned.Open(dir.Join("x"), 0644));
    ASSERT_FALSE(abandoned.Write("partial"));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{name});
}

}  // namespace
}  // namespace quolm::base
