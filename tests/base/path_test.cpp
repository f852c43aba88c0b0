/*
 * Checks path handling in two parts. The first tests work on strings alone: cleaning, joining,
 * relative paths and splitting. The FileTest cases then touch the disk, each in its own temporary
 * directory, and cover reading, atomic replacement, directory creation and file kinds. Many of
 * them compare exact error messages as well as identities, so a change of wording in the library
 * breaks them.
 */
#include "base/path.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quolm::base {
namespace {

// Cleaning is purely textual: it drops empty and "." elements and lets ".." cancel the element
// before it. A relative path keeps the ".." that has nothing to cancel, as in "abc/def/../../.."
// to "..", while a rooted path stops at "/". The result is never empty; "" becomes ".".
TEST(Path, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"/", "/"},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"//abc", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {".../..a/..", "..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

// Empty elements are skipped, the rest are joined with slashes, and the result is cleaned. A
// leading slash in a later element is just a separator. A ".." can still climb out of a relative
// base: "a/" and "../b" give "b". With nothing to join the result is "", not ".".
TEST(Path, JoinNeverLetsAnAbsoluteElementReplaceTheBase) {
  EXPECT_EQ(JoinPath("a", "b", "c"), "a/b/c");
  EXPECT_EQ(JoinPath("a", "", "c"), "a/c");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("site", "/etc/passwd"), "site/etc/passwd");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("a/", "../b"), "b");
  EXPECT_EQ(JoinPath("/base", "../../x"), "/x");
  EXPECT_EQ(JoinPath(std::vector<std::string_view>{}), "");
}

// The result leads from base to target. For "a/b/c" and "a/c/d" the common part is "a", so two
// steps up and then "c/d" give "../../c/d". Elements are compared whole, which is why "ab/cd" and
// "ab/cde" share only "ab".
TEST(Path, Rel) {
  struct Case {
    const char* base;
    const char* target;
    // There is no answer when one path is absolute and the other relative, or when the base climbs
    // higher than the target: from ".." the name of the directory to come back into is unknown.
    const char* want;  // nullptr: error
  };
  const Case cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b/c/d/", "a/b", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/", "/a", "a"},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"..", ".", nullptr},
      {"..", "a", nullptr},
      {"../..", "..", nullptr},
      {"a", "/a", nullptr},
      {"/a", "a", nullptr},
  };
  for (const auto& c : cases) {
    Result<std::string> r = RelPath(c.base, c.target);
    if (c.want == nullptr) {
      // ASSERT ends the test here, because reading the error of a good result would make no sense.
      ASSERT_FALSE(r.ok()) << c.base << " " << c.target;
      // The message quotes both paths as they were given, not cleaned.
      EXPECT_EQ(r.error().message(),
                std::string("Rel: can't make ") + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(r.ok()) << c.base << " " << c.target;
      EXPECT_EQ(*r, c.want) << c.base << " " << c.target;
    }
  }
}

// Trailing slashes are dropped for the base but not for the directory, so "x/" gives "x" for both.
// The extension starts at the last dot of the last element: "a.dir/b" has none, and ".x" is all
// extension.
TEST(Path, BaseDirExtSplit) {
  struct Case {
    const char* in;
    const char* base;
    const char* dir;
    const char* ext;
  };
  const Case cases[] = {
      {"", ".", ".", ""},
      {".", ".", ".", "."},
      {"/.", ".", "/", "."},
      {".", ".", ".", "."},
      {"////", "/", "/", ""},
      {"/foo", "foo", "/", ""},
      {"x/", "x", "x", ""},
      {"abc", "abc", ".", ""},
      {"abc/def", "def", "abc", ""},
      {"a/b/.x", ".x", "a/b", ".x"},
      {"a/b/c.", "c.", "a/b", "."},
      {"a/b/c.pb.go", "c.pb.go", "a/b", ".go"},
      {"a.dir/b", "b", "a.dir", ""},
      {"a.dir/", "a.dir", "a.dir", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BasePath(c.in), c.base) << c.in;
    EXPECT_EQ(DirPath(c.in), c.dir) << c.in;
    EXPECT_EQ(ExtPath(c.in), c.ext) << c.in;
  }
  // Splitting cuts after the last slash and cleans nothing, so the two halves put together give
  // the input back.
  EXPECT_EQ(SplitPath("a/b"), (std::pair<std::string, std::string>{"a/", "b"}));
  EXPECT_EQ(SplitPath("a/b/"), (std::pair<std::string, std::string>{"a/b/", ""}));
  EXPECT_EQ(SplitPath("a"), (std::pair<std::string, std::string>{"", "a"}));
  EXPECT_TRUE(IsAbsPath("/x"));
  EXPECT_FALSE(IsAbsPath("x/y"));
  EXPECT_FALSE(IsAbsPath(""));
}

// Gives each test a fresh directory and removes it afterwards, so a listing shows only what that
// test left behind.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char tmpl[] = "/tmp/quolm-path-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Names come in the order of the directory, which is unspecified; the callers compare at most
  // one name.
  std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Hidden files are kept, so a forgotten temporary file whose name starts with a dot would
      // show up.
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }
  std::string dir_;
};

// A missing file fails in "open", a directory only in "read", since opening a directory for
// reading succeeds. Only the first counts as not existing.
TEST_F(FileTest, ReadFileErrorsNameTheOperation) {
  const std::string missing = dir_ + "/site.yaml";
  Result<std::string> r = ReadFile(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(r.error().Is(ErrNotExist()));
  r = ReadFile(dir_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read " + dir_ + ": is a directory");
  EXPECT_FALSE(r.error().Is(ErrNotExist()));
}

// Covers replacement by longer and by empty content, the mode of the new file, and failures that
// must leave nothing behind.
TEST_F(FileTest, WriteFileAtomicReplacesWholeFilesAndLeavesNoTemporaries) {
  const std::string path = dir_ + "/out.html";
  ASSERT_TRUE(WriteFileAtomic(path, "first").ok());
  ASSERT_TRUE(WriteFileAtomic(path, std::string(200000, 'x') + "second").ok());
  // 200000 bytes of filling and the six of "second".
  EXPECT_EQ(ReadFile(path)->size(), 200006u);
  ASSERT_TRUE(WriteFileAtomic(path, "").ok());
  EXPECT_EQ(*ReadFile(path), "");
  EXPECT_EQ(List(dir_), std::vector<std::string>{"out.html"});

  struct stat st {};
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/secret", "s", 0600).ok());
  ASSERT_EQ(stat((dir_ + "/secret").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions. These must be exactly
  // the ones asked for.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/plain", "p").ok());
  ASSERT_EQ(stat((dir_ + "/plain").c_str(), &st), 0);
  // With the default mode the owner can read and write and nobody can execute; the other bits are
  // left open.
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  Error err = WriteFileAtomic(dir_ + "/missing/x", "y");
  // The message names the target, not the temporary file in which the write really starts.
  EXPECT_EQ(err.message(), "open " + dir_ + "/missing/x: no such file or directory");
  EXPECT_TRUE(err.Is(ErrNotExist()));
  ASSERT_TRUE(MkdirAll(dir_ + "/sub").ok());
  err = WriteFileAtomic(dir_ + "/sub", "y");
  EXPECT_EQ(err.message(), "open " + dir_ + "/sub: is a directory");
  // The refused write left the directory in place and still empty.
  EXPECT_EQ(List(dir_ + "/sub"), std::vector<std::string>{});
}

// Data written through AtomicFile stays out of sight at the path until Commit. Leaving the scope
// without it discards the data.
TEST_F(FileTest, AtomicFileTakesItsPlaceOnlyOnCommit) {
  const std::string path = dir_ + "/atom.xml";
  ASSERT_TRUE(WriteFileAtomic(path, "old").ok());
  {
    AtomicFile file;
    ASSERT_TRUE(file.Open(path).ok());
    ASSERT_TRUE(file.Write("new ").ok());
    ASSERT_TRUE(file.Write(std::string(100000, 'y')).ok());
    EXPECT_EQ(*ReadFile(path), "old");  // abandoned below: the old file stays
  }
  EXPECT_EQ(*ReadFile(path), "old");
  EXPECT_EQ(List(dir_), std::vector<std::string>{"atom.xml"});

  AtomicFile file;
  ASSERT_TRUE(file.Open(path).ok());
  ASSERT_TRUE(file.Write("new ").ok());
  ASSERT_TRUE(file.Write("feed").ok());
  // The size is the sum of both writes, 4 + 4 bytes.
  EXPECT_EQ(file.size(), 8);
  ASSERT_TRUE(file.Commit(/*durable=*/false).ok());
  EXPECT_EQ(*ReadFile(path), "new feed");
  EXPECT_EQ(List(dir_), std::vector<std::string>{"atom.xml"});
  // Commit closes the file, so a later write fails, but the object still knows its path for the
  // message.
  EXPECT_EQ(file.Write("more").message(), "write " + path + ": bad file descriptor");
}

// Four threads replace the same file twenty times each. Whichever comes last, the file must hold
// the whole content of one writer.
TEST_F(FileTest, ConcurrentWritersNeverInterleave) {
  const std::string path = dir_ + "/page.html";
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        EXPECT_TRUE(WriteFileAtomic(path, std::string(10000, static_cast<char>('a' + i))).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string content = *ReadFile(path);
  ASSERT_EQ(content.size(), 10000u);
  // Each writer uses a single letter, so one foreign byte would reveal a mixture.
  EXPECT_EQ(content, std::string(10000, content[0]));
  EXPECT_EQ(List(dir_).size(), 1u);
}

// Double and trailing slashes are accepted, and creating an existing directory succeeds.
TEST_F(FileTest, MkdirAllAndFileKinds) {
  const std::string nested = dir_ + "/a/b//c/";
  ASSERT_TRUE(MkdirAll(nested).ok());
  ASSERT_TRUE(MkdirAll(nested).ok());
  EXPECT_TRUE(IsDir(dir_ + "/a/b/c"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/a/file", "x").ok());
  Error err = MkdirAll(dir_ + "/a/file/d");
  // The error names the element that is in the way, not the full path asked for.
  EXPECT_EQ(err.message(), "mkdir " + dir_ + "/a/file: not a directory");
  err = MkdirAll(dir_ + "/a/file");
  EXPECT_EQ(err.message(), "mkdir " + dir_ + "/a/file: not a directory");

  // The target is relative to the link's own directory, so it means "a/file".
  ASSERT_EQ(symlink("file", (dir_ + "/a/link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ + "/a/dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool exists, dir, regular;
  };
  const Case cases[] = {
      {dir_ + "/a", true, true, false},      {dir_ + "/a/file", true, false, true},
      {dir_ + "/a/link", true, false, true}, {dir_ + "/a/dangling", false, false, false},
      {dir_ + "/none", false, false, false},
  };
  // The checks follow links: a link to a file is a regular file, and a dangling one does not
  // exist.
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsDir(c.path), c.dir) << c.path;
    EXPECT_EQ(IsRegularFile(c.path), c.regular) << c.path;
  }
}

// The errno value decides both the text and the shared error that Is recognises.
TEST(PathError, CarriesIdentityOfCommonCauses) {
  EXPECT_EQ(PathError("remove", "x", EACCES).message(), "remove x: permission denied");
  EXPECT_TRUE(PathError("remove", "x", EACCES).Is(ErrPermission()));
  EXPECT_TRUE(PathError("mkdir", "x", EEXIST).Is(ErrExist()));
  EXPECT_EQ(PathError("mkdir", "x", EEXIST).message(), "mkdir x: file exists");
}

}  // namespace
}  // namespace quolm::base
