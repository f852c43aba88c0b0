// End-to-end behaviour of `quolmctl dev mimetype`: the message, the 512-byte decision on real
// files, and its errors.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace quolm {
namespace {

using testing::RunQuolmctl;
using testing::TempDir;

// Each test fills its own temporary directory, runs quolmctl on the files in it and checks the
// exit status and the captured output. The first test shows that content decides the type, using
// names that mislead or lack an extension, such as PNG bytes in image.bin. The second covers the
// runs that must end with status 1.
TEST(DevMimetype, PrintsTheSniffedTypeOfEachFile) {
  TempDir dir;
  struct Case {
    std::string name;
    // Contents holding zero bytes need an explicit length, here 16 for the PNG header, because
    // construction from a plain literal stops at the first zero.
    std::string content;
    std::string type;
  } cases[] = {
      {"image.bin", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "image/png"},
      {"note.png", "twenty bytes of text", "text/plain; charset=utf-8"},
      {"page", "\n<!DOCTYPE html><title>x</title>", "text/html; charset=utf-8"},
      {"doc", "%PDF-1.4\n", "application/pdf"},
      {"data", std::string("\x01\x02\x03", 3), "application/octet-stream"},
      // Binary bytes after the first 512 do not count.
      {"long.txt", std::string(512, 'a') + std::string(1, '\0'), "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    dir.Write(c.name, c.content);
    auto r = RunQuolmctl({"dev", "mimetype", dir.Join(c.name)});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.out;
    EXPECT_EQ(r.out, "file \"" + dir.Join(c.name) + "\" has \"" + c.type + "\" mimetype\n");
  }
  // The path is printed as given.
  auto relative = RunQuolmctl({"dev", "mimetype", "page"}, {.cwd = dir.path()});
  // Reuses the file the loop wrote under the name page.
  EXPECT_EQ(relative.out, "file \"page\" has \"text/html; charset=utf-8\" mimetype\n");
}

TEST(DevMimetype, FailsOnEmptyMissingAndWrongArguments) {
  TempDir dir;
  dir.Write("empty", "");
  auto empty = RunQuolmctl({"dev", "mimetype", dir.Join("empty")});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.out, "EOF\n");
  auto missing = RunQuolmctl({"dev", "mimetype", dir.Join("nope")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "open " + dir.Join("nope") + ": no such file or directory\n");
  auto two = RunQuolmctl({"dev", "mimetype", "a", "b"});
  EXPECT_EQ(two.exit_code, 1);
  // A search, not equality, because other output comes before the error line.
  EXPECT_NE(two.out.find("\nError: expected exactly 1 argument, got 2 (a, b)\n"), std::string::npos)
      << two.out;
}

}  // namespace
}  // namespace quolm
