/*
 * Installs theme packages from ZIP files into a themes directory and checks both the error text
 * and what is on disk afterwards. Most packages are built in memory by a small ZIP writer, which
 * can produce entries that ordinary tools would not; a few come from the zip program or from the
 * theme's own Archive. A helper writes the bytes to a file, runs the install and returns the error
 * with the printed output. A good package ends up in themes/<name>/<version>, while a refused one
 * must leave no trace there. The last test ties both sides together: the limits that an install
 * enforces are also applied when a package is written.
 */
#include "templates/theme/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <tuple>

#include "base/path.h"
#include "support/process.h"
#include "templates/theme/install.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {
namespace {

using base::Error;
using testing::ReadTree;
using testing::TempDir;

// A stored (uncompressed) ZIP archive written byte by byte, so tests can make entries no
// well-behaved writer would: any name bytes, any mode, wrong checksums.
struct RawEntry {
  // The bytes go into the headers as they are, with no cleaning or escaping, so a name may hold
  // "..", backslashes or a NUL.
  std::string name;
  std::string content;
  // Full Unix mode including the file type bits: 0100644 is a regular file, 040755 a directory and
  // 0120777 a symbolic link.
  uint32_t mode = 0100644;
  // Flips the lowest bit of the stored checksum, so the archive still opens but reading this entry
  // fails.
  bool bad_crc = false;
};

// The CRC-32 that ZIP uses, computed bit by bit with the reflected polynomial. 0 - (crc & 1) is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch. Empty data gives ~0xFFFFFFFF, which is 0.
uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Appends the low `width` bytes of v in little-endian order, as ZIP wants them: Put(s, 20, 2) adds
// 0x14 and 0x00. Higher bits are dropped.
void Put(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Lays the archive out in one pass: local header and content of each entry go to `out`, while the
// matching central headers gather in `central`. That directory and the end record then follow the
// last entry. With no entries only the 22-byte end record is left, which is a valid empty archive.
std::string RawZip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    uint32_t crc = Crc32(e.content) ^ (e.bad_crc ? 1 : 0);
    // Taken before the local header is appended, because the central header has to point at the
    // start of that header.
    uint32_t offset = static_cast<uint32_t>(out.size());
    // Both header kinds share the fields from the version to the extra length; the central one
    // adds a leading version and five trailing fields before the name.
    auto header = [&](std::string& s, bool is_central) {
      Put(s, is_central ? 0x02014b50 : 0x04034b50, 4);
      if (is_central) Put(s, 0x0314, 2);  // made by: Unix
      Put(s, 20, 2);                      // version needed
      Put(s, 0, 2);                       // flags
      Put(s, 0, 2);                       // stored
      Put(s, 0, 4);                       // time, date
      Put(s, crc, 4);
      Put(s, e.content.size(), 4);
      // Compressed and uncompressed size are equal because the content is stored as it is.
      Put(s, e.content.size(), 4);
      Put(s, e.name.size(), 2);
      Put(s, 0, 2);  // extra
      if (is_central) {
        Put(s, 0, 2);  // comment
        Put(s, 0, 2);  // disk
        Put(s, 0, 2);  // internal attributes
        // The Unix mode sits in the upper half of the external attributes: 0100644 is 0x81A4 and
        // becomes 0x81A40000.
        Put(s, static_cast<uint64_t>(e.mode) << 16, 4);
        Put(s, offset, 4);
      }
      s += e.name;
    };
    header(out, false);
    out += e.content;
    header(central, true);
  }
  // Must be read before the central directory is appended, or the end record would point past it.
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  // The count is written twice: entries on this disk and entries in total, which are the same for
  // a single-file archive.
  Put(out, entries.size(), 2);
  Put(out, entries.size(), 2);
  Put(out, central.size(), 4);
  Put(out, cd_offset, 4);
  Put(out, 0, 2);
  return out;
}

// Installs to themes/t/1.0. The content is 28 bytes long, which the byte limit cases rely on.
const RawEntry kThemeJSON{"theme.json", R"({"name":"t","version":"1.0"})"};

struct Installed {
  Error err;
  std::string out;
};

// Runs one install of `bytes` into the themes directory below `dir`. Calling it again with the
// same `dir` replaces package.zip but keeps what earlier installs left, so a test can run several
// installs in sequence.
Installed Install(const TempDir& dir, const std::string& bytes, PackageLimits limits = {}) {
  std::string path = dir.Join("package.zip");
  EXPECT_TRUE(base::WriteFileAtomic(path, bytes).ok());
  std::ostringstream out;
  Error err = InstallPackage(path, dir.Join("themes"), limits, out);
  return {err, out.str()};
}

// Nothing at all was written: not the theme, not its name directory, no staging directory.
void ExpectNothingInstalled(const TempDir& dir) {
  // Looking for files is not enough, so the directory of theme "t" is checked by itself as well.
  EXPECT_TRUE(ReadTree(dir.Join("themes")).empty());
  EXPECT_FALSE(base::FileExists(dir.Join("themes/t")));
}

TEST(ThemeInstall, RefusesHostileEntriesBeforeWritingAnything) {
  // Backslashes and drive letters are refused on every platform, and so is "..x", which only
  // begins like a parent directory. The NUL case passes its length 8 explicitly, since a plain
  // literal would end at the NUL; its message shows the name quoted and escaped.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"../evil.html", "invalid file path in archive: ../evil.html"},
      {"a/../../evil.html", "invalid file path in archive: a/../../evil.html"},
      {"..x/evil.html", "invalid file path in archive: ..x/evil.html"},
      {"/etc/x", "invalid file path in archive: /etc/x"},
      {"C:\\x", "invalid file path in archive: C:\\x"},
      {"C:/x", "invalid file path in archive: C:/x"},
      {"\\\\server\\x", "invalid file path in archive: \\\\server\\x"},
      {"a\\..\\..\\x", "invalid file path in archive: a\\..\\..\\x"},
      {std::string("a\0b.html", 8), "invalid file path in archive: \"a\\x00b.html\""},
  };
  for (const auto& [name, message] : names) {
    TempDir dir;
    // One file is there from the start, so a tree of size 1 afterwards shows that the install
    // added none.
    dir.Write("themes/.keep", "");
    Installed r = Install(dir, RawZip({kThemeJSON, {name, "x"}}));
    EXPECT_EQ(r.err.message(), "failed to extract package: " + message);
    EXPECT_EQ(ReadTree(dir.Join("themes")).size(), 1u) << message;
    EXPECT_FALSE(base::FileExists(dir.Join("themes/t"))) << message;
  }
}

TEST(ThemeInstall, NeverCreatesOrFollowsLinks) {
  TempDir dir;
  // The content of a link entry is its target. If the link were created, the entry after it would
  // be written through it into /etc.
  Installed r = Install(dir, RawZip({kThemeJSON, {"link", "/etc", 0120777}, {"link/x", "x"}}));
  EXPECT_EQ(r.err.message(),
            "failed to extract package: archive entry \"link\" is a symbolic link");
  ExpectNothingInstalled(dir);
}

TEST(ThemeInstall, BadPackagesChangeNothing) {
  // Two entries with 28 + 8 = 36 bytes of content. That is one entry over the limit of 1 and six
  // bytes over the limit of 30 in the last two cases, though theme.json alone would fit both.
  const std::string good = RawZip({kThemeJSON, {"layouts/a.html", "<p>a</p>"}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // prefix of the error
    // Left out in most rows, which then run with the default limits.
    PackageLimits limits;
  };
  const std::vector<Case> cases = {
      {"not a zip", "hello, world", "failed to open package \""},
      {"truncated", good.substr(0, good.size() - 10), "failed to open package \""},
      {"empty archive", RawZip({}), "package does not contain a theme.json file"},
      {"nested theme.json", RawZip({{"t/theme.json", kThemeJSON.content}}),
       "package does not contain a theme.json file"},
      // The ZIP library refuses two entries of the same name when it opens the archive.
      {"two theme.json", RawZip({kThemeJSON, kThemeJSON}), "failed to open package \""},
      {"theme.json twice by another name", RawZip({kThemeJSON, {"./theme.json", "{}"}}),
       "failed to extract package: package contains \"theme.json\" more than once"},
      {"theme.json checksum", RawZip({{"theme.json", kThemeJSON.content, 0100644, true}}),
       "failed to read theme.json from package: "},
      {"file checksum", RawZip({kThemeJSON, {"layouts/a.html", "<p>a</p>", 0100644, true}}),
       "failed to extract package: read archive entry \"layouts/a.html\": "},
      {"not json", RawZip({{"theme.json", "{name"}}), "failed to parse theme.json: "},
      {"wrong type", RawZip({{"theme.json", R"({"name": 1, "version": "1"})"}}),
       "failed to parse theme.json: json: cannot unmarshal number into theme field \"name\""},
      {"no name", RawZip({{"theme.json", "{}"}}), "theme.json is missing required field \"name\""},
      {"no version", RawZip({{"theme.json", R"({"name": "t"})"}}),
       "theme.json is missing required field \"version\""},
      {"name segments", RawZip({{"theme.json", R"({"name": "../t", "version": "1"})"}}),
       "theme name \"../t\" is not a single path segment"},
      {"version dot dot", RawZip({{"theme.json", R"({"name": "t", "version": ".."})"}}),
       "theme version \"..\" is not a single path segment"},
      {"name with a line break", RawZip({{"theme.json", R"({"name": "a\nb", "version": "1"})"}}),
       "theme name \"a\\nb\" contains control characters"},
      {"version with an escape",
       RawZip({{"theme.json", R"({"name": "t", "version": "1\u001b[2J"})"}}),
       "theme version \"1\\x1b[2J\" contains control characters"},
      {"theme.json as a directory", RawZip({{"theme.json/", "", 040755}}),
       "package does not contain a theme.json file"},
      {"too many entries", good, "failed to extract package: package has more than 1 entries",
       PackageLimits{PackageLimits::kDefaultMaxBytes, 1}},
      {"too many bytes", good, "failed to extract package: package expands to more than 30 bytes",
       PackageLimits{30, PackageLimits::kDefaultMaxEntries}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Installed r = Install(dir, c.bytes, c.limits);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Several messages go on with a path or with the library's own text.
    EXPECT_EQ(r.err.message().rfind(c.message, 0), 0u) << c.name << ": " << r.err.message();
    ExpectNothingInstalled(dir);
  }
}

TEST(ThemeInstall, InstallsOnceAndCleansUpAfterFailures) {
  TempDir dir;
  // The second file fails its checksum after the first was written: the staging directory
  // goes, so the same install then succeeds from a good package.
  Installed broken = Install(
      dir, RawZip({kThemeJSON, {"layouts/a.html", "a"}, {"layouts/b.html", "b", 0100644, true}}));
  ASSERT_FALSE(broken.err.ok());
  ExpectNothingInstalled(dir);

  // "a/../b.html" stays inside the package and is installed as b.html, unlike "a/../../evil.html"
  // above. The explicit "layouts/" entry does not clash with the directory that layouts/a.html
  // needs.
  const std::string good =
      RawZip({{"layouts/", "", 040755}, kThemeJSON, {"a/../b.html", "b"}, {"layouts/a.html", "a"}});
  Installed ok = Install(dir, good);
  ASSERT_TRUE(ok.err.ok()) << ok.err.message();
  const std::string dest = dir.Join("themes/t/1.0");
  EXPECT_EQ(ok.out, "installing theme \"t\" version \"1.0\" to " + dest +
                        "\ntheme \"t\" version \"1.0\" installed successfully\n");
  EXPECT_EQ(ReadTree(dest),
            (std::map<std::string, std::string>{
                {"theme.json", kThemeJSON.content}, {"b.html", "b"}, {"layouts/a.html", "a"}}));
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The version directory gets ordinary permissions, as narrowed by the umask: 022 gives 0755 and
  // 077 gives 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~base::CurrentUmask());

  // The check for an existing version comes before the "installing" line is printed, hence the
  // empty output.
  Installed again = Install(dir, good);
  EXPECT_EQ(again.err.message(), "theme \"t\" version \"1.0\" is already installed at " + dest);
  EXPECT_EQ(again.out, "");
}

TEST(ThemeInstall, PackagesWrittenByOtherToolsInstallByteForByte) {
  TempDir dir;
  dir.Write("src/theme.json", R"({"name":"zipped","version":"2.0"})");
  dir.Write("src/layouts/default.html", "<html><body>${ page.title }</body></html>\n");
  std::string big;
  // 131 is odd, so the sequence passes through all 256 byte values before it repeats, including
  // NUL and line breaks.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 131) % 256));
  dir.Write("src/static/img/blob.bin", big);
  dir.Write("src/static/empty.txt", "");
  // Running inside src makes the entry names relative to the theme, with theme.json at the top.
  // The archive is written outside src, so it does not become part of itself.
  auto zip = testing::RunProcess("/usr/bin/zip", {"-r", "-q", dir.Join("z.zip"), "."},
                                 {.cwd = dir.Join("src")});
  ASSERT_EQ(zip.exit_code, 0) << zip.err;
  std::ostringstream out;
  Error err = InstallPackage(dir.Join("z.zip"), dir.Join("themes"), {}, out);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(ReadTree(dir.Join("themes/zipped/2.0")), ReadTree(dir.Join("src")));
}

TEST(ThemeInstall, RoundTripsOurOwnPackages) {
  TempDir dir;
  dir.Write("src/theme.json", R"({"name":"own","version":"3"})");
  dir.Write("src/fragments/a.html", "<p>a</p>");
  dir.Write("src/static/x.css", "p{}");
  base::Url u;
  // The theme's root is the directory of this path, so everything below src belongs to the same
  // theme.
  u.path = dir.Join("src/theme.json");
  Theme t(u);
  ASSERT_TRUE(t.Parse().ok());
  std::ostringstream log;
  ASSERT_TRUE(t.Archive(dir.Join("own.zip"), &log).ok());
  std::ostringstream out;
  ASSERT_TRUE(InstallPackage(dir.Join("own.zip"), dir.Join("themes"), {}, out).ok());
  EXPECT_EQ(ReadTree(dir.Join("themes/own/3")), ReadTree(dir.Join("src")));
}

// The package is read where the ZIP library needs it, never whole, and only from a regular
// file of bounded size: a FIFO must not hang the install, a device must not feed it for ever.
TEST(ThemeInstall, ReadsOnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  // Sparse: a size beyond the bound costs no disk.
  const std::string big = dir.Join("big.zip");
  ASSERT_TRUE(base::WriteFileAtomic(big, "PK").ok());
  // The file is 65 * 1048576 + 100 = 68157540 bytes long. The bound expected for the 30-byte limit
  // is 67108924, which is 64 MiB and 60 bytes.
  ASSERT_EQ(::truncate(big.c_str(), (65 << 20) + 100), 0);
  const PackageLimits small{30, PackageLimits::kDefaultMaxEntries};
  const std::vector<std::tuple<std::string, PackageLimits, std::string>> cases = {
      {dir.Join("fifo"),
       {},
       "failed to open package \"" + dir.Join("fifo") + "\": not a regular file"},
      {"/dev/zero", {}, "failed to open package \"/dev/zero\": not a regular file"},
      {dir.Join("missing.zip"),
       {},
       "failed to open package \"" + dir.Join("missing.zip") + "\": open "},
      {big, small, "failed to open package \"" + big + "\": larger than 67108924 bytes"},
  };
  // Only the beginning of each message is compared, because the text after "open " for the missing
  // file comes from the system.
  for (const auto& [path, limits, message] : cases) {
    std::ostringstream out;
    Error err = InstallPackage(path, dir.Join("themes"), limits, out);
    EXPECT_EQ(err.message().rfind(message, 0), 0u) << err.message();
    EXPECT_EQ(out.str(), "");
  }
  // The package is checked before the themes directory is made, so four refusals leave not even
  // that.
  EXPECT_FALSE(base::FileExists(dir.Join("themes")));
}

// A link where the theme's directory belongs would send the install elsewhere.
TEST(ThemeInstall, RefusesALinkedThemeDirectory) {
  TempDir dir;
  dir.Write("elsewhere/.keep", "");
  // The themes directory has to be real and present; only the entry for theme "t" in it is a link.
  ASSERT_EQ(::mkdir(dir.Join("themes").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.Join("elsewhere").c_str(), dir.Join("themes/t").c_str()), 0);
  Installed r = Install(dir, RawZip({kThemeJSON, {"layouts/a.html", "a"}}));
  EXPECT_EQ(r.err.message(), "theme directory \"" + dir.Join("themes/t") +
                                 "\" is a symbolic link: remove it to install the theme there");
  EXPECT_EQ(ReadTree(dir.Join("elsewhere")), (std::map<std::string, std::string>{{".keep", ""}}));
}

// Staging directories that a killed install left (nobody holds their lock) are removed by the
// next install; one that a running install holds stays.
TEST(ThemeInstall, RemovesStagingDirectoriesOfKilledInstalls) {
  TempDir dir;
  // A staging directory sits beside the versions of its theme and is named from a dot, the
  // version, ".install-" and a suffix. The install of "t" below has to clean up under other themes
  // too, while .notes does not fit the pattern and stays.
  dir.Write("themes/old/.2.0.install-abc123/layouts/a.html", "a");
  dir.Write("themes/busy/.1.0.install-xyz789/theme.json", "{}");
  dir.Write("themes/busy/.notes", "kept");
  int busy = ::open(dir.Join("themes/busy/.1.0.install-xyz789").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(busy, 0);
  // An flock lock belongs to the open file description, so it conflicts with the installer's own
  // descriptor even within this one process. It has to be held until the install returns.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  Installed r = Install(dir, RawZip({kThemeJSON}));
  ::close(busy);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_FALSE(base::FileExists(dir.Join("themes/old/.2.0.install-abc123")));
  EXPECT_TRUE(base::FileExists(dir.Join("themes/busy/.1.0.install-xyz789/theme.json")));
  EXPECT_TRUE(base::FileExists(dir.Join("themes/busy/.notes")));
  EXPECT_TRUE(base::FileExists(dir.Join("themes/t/1.0/theme.json")));
}

// A package is refused when an install would refuse it, before any file is written.
TEST(ThemePackage, RefusesWhatAnInstallWouldRefuse) {
  TempDir dir;
  dir.Write("src/theme.json", R"({"name":"t","version":"1"})");
  dir.Write("src/layouts/a.html", "<p>a</p>");
  dir.Write("src/static/b.css", "0123456789");
  base::Url u;
  u.path = dir.Join("src/theme.json");
  Theme t(u);
  ASSERT_TRUE(t.Parse().ok());
  // The files hold 26 + 8 + 10 = 44 bytes, over the limit of 10. Directories count as entries:
  // seven of them and three files make 10, one more than 9.
  const std::vector<std::pair<PackageLimits, std::string>> cases = {
      {{10, 100},
       "the theme's files are larger than an install accepts (theme_install.max_bytes: "
       "10)"},
      {{1000, 9},
       "the theme has more files than an install accepts (theme_install.max_entries: "
       "9)"},
  };
  for (const auto& [limits, message] : cases) {
    std::ostringstream log;
    EXPECT_EQ(t.Archive(dir.Join("t.zip"), &log, &limits).message(), message);
    EXPECT_FALSE(base::FileExists(dir.Join("t.zip")));
  }
  // The limit itself is still allowed: exactly 10 entries pass, both when the package is written
  // and when it is installed.
  const PackageLimits fits{1000, 10};
  std::ostringstream log;
  ASSERT_TRUE(t.Archive(dir.Join("t.zip"), &log, &fits).ok());
  std::ostringstream out;
  ASSERT_TRUE(InstallPackage(dir.Join("t.zip"), dir.Join("themes"), fits, out).ok());
}

}  // namespace
}  // namespace quolm::templates::theme
