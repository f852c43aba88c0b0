/*
 * Packs theme directories into ZIP files and reads them back with libzip, entry by entry. Each
 * test sets up a small theme below a temporary directory, builds a theme object for its theme.json
 * and calls Archive. The success cases compare names and order, and one also modes, methods and
 * content; the failure case checks the exact messages and that no output remains.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>
#include <sstream>

#include "base/path.h"
#include "support/process.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {
namespace {

using testing::TempDir;

Theme At(const std::string& config_path) {
  base::Url u;
  u.path = config_path;
  return Theme(u);
}

struct Entry {
  std::string name;
  std::string content;
  zip_uint16_t method = 0;
  zip_uint32_t mode = 0;
};

std::vector<Entry> ReadZip(const std::string& path) {
  int err = 0;
  // ZIP_CHECKCONS asks libzip for additional consistency checks on opening, so a malformed archive
  // fails here and not in a later comparison.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << "libzip error " << err;
  std::vector<Entry> out;
  // EXPECT does not leave the function, so a failed open returns an empty list instead of going on
  // with the null handle.
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    Entry e{st.name, "", st.comp_method, 0};
    zip_uint8_t opsys;
    zip_uint32_t attrs;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attrs);
    // The upper 16 bits of the external attributes hold the Unix mode: 0x81A40000 gives 0x81A4,
    // which is octal 0100644, a regular file.
    e.mode = attrs >> 16;
    zip_file_t* f = zip_fopen_index(za, i, 0);
    e.content.resize(st.size);
    if (st.size > 0) zip_fread(f, e.content.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

// A binary-ish payload that deflate actually has to work on.
std::string Payload() {
  std::string s;
  // 7919 is 138 modulo 251, so the bytes run 0, 138, 25 and so on, and repeat after 251. The
  // largest product, 199999 * 7919, is about 1.58 billion and still fits in a 32-bit int.
  for (int i = 0; i < 200000; ++i) s.push_back(static_cast<char>((i * 7919) % 251));
  return s;
}

TEST(ThemeArchive, PackagesEveryFileInOrderAndReadsBackExactly) {
  TempDir dir;
  dir.Write("theme/theme.json", R"({"name":"blog","config":{"static_dir":"assets"}})");
  dir.Write("theme/layouts/default.html", "<html></html>");
  dir.Write("theme/blocks/my-card.html", "<div>${ block.title }</div>");
  dir.Write("theme/fragments/b.html", "b");
  dir.Write("theme/fragments/a/z.html", "z");
  dir.Write("theme/assets/img.bin", Payload());
  dir.Write("theme/types/empty.yaml", "");
  dir.Write("theme/unlisted.txt", "not part of the theme");
  Theme t = At(dir.Join("theme/theme.json"));
  ASSERT_TRUE(t.Parse().ok());
  std::ostringstream log;
  std::string zip_path = dir.Join("out.zip");
  ASSERT_TRUE(t.Archive(zip_path, &log).ok());

  auto entries = ReadZip(zip_path);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The seven directories come first, even those absent on disk such as plugins/, then theme.json,
  // then the files in the same directory order and sorted within each: fragments/a/z.html before
  // fragments/b.html. The configured assets/ takes the place of static/.
  EXPECT_EQ(names,
            (std::vector<std::string>{"types/", "blocks/", "layouts/", "fragments/", "plugins/",
                                      "data/", "assets/", "theme.json", "types/empty.yaml",
                                      "blocks/my-card.html", "layouts/default.html",
                                      "fragments/a/z.html", "fragments/b.html", "assets/img.bin"}));
  for (const auto& e : entries) {
    if (e.name.back() == '/') {
      EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
      EXPECT_TRUE(S_ISDIR(e.mode)) << e.name;
      EXPECT_EQ(e.mode & 0777, 0755u) << e.name;
      continue;
    }
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_TRUE(S_ISREG(e.mode)) << e.name;
    EXPECT_EQ(e.content, testing::ReadFileOrDie(dir.Join("theme/" + e.name))) << e.name;
  }
  EXPECT_NE(log.str().find("file \"assets/img.bin\" writing\nfile \"assets/img.bin\" written "
                           "(200000 bytes)\n"),
            std::string::npos);
  EXPECT_NE(log.str().find("file \"types/empty.yaml\" written (0 bytes)\n"), std::string::npos);

  // A separate program has to accept the archive too.
  auto unzip = testing::RunProcess("/usr/bin/unzip", {"-t", zip_path});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
}

TEST(ThemeArchive, SharedDirectoriesAppearOnce) {
  TempDir dir;
  dir.Write("theme.json", "{}");
  dir.Write("shared/x.html", "x");
  Theme t = At(dir.Join("theme.json"));
  t.mutable_config().layouts_dir = "shared";
  t.mutable_config().fragments_dir = "shared";
  auto paths = t.FilePaths();
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::vector<std::string>{"theme.json", "shared/x.html"}));
  std::ostringstream log;
  ASSERT_TRUE(t.Archive(dir.Join("t.zip"), &log).ok());
  std::vector<std::string> names;
  for (const auto& e : ReadZip(dir.Join("t.zip"))) names.push_back(e.name);
  // shared/ takes the first of its two slots, that of the layouts, and is not repeated at the
  // fragments' turn.
  EXPECT_EQ(names, (std::vector<std::string>{"types/", "blocks/", "shared/", "plugins/", "data/",
                                             "static/", "theme.json", "shared/x.html"}));
}

TEST(ThemeArchive, Failures) {
  TempDir dir;
  // theme.json does not exist yet, but the directory setting is what gets reported: the
  // configuration is checked before the file is looked up.
  Theme invalid = At(dir.Join("theme.json"));
  invalid.mutable_config().data_dir = "../data";
  EXPECT_EQ(invalid.Archive(dir.Join("a.zip")).message(),
            "theme.config.data_dir: file path \"../data\" is not a valid relative path");
  EXPECT_FALSE(base::FileExists(dir.Join("a.zip")));

  Theme no_config = At(dir.Join("theme.json"));
  std::ostringstream log;
  auto err = no_config.Archive(dir.Join("b.zip"), &log);
  EXPECT_EQ(err.message(), "stat theme file \"" + dir.Join("theme.json") + "\": stat " +
                               dir.Join("theme.json") + ": no such file or directory");
  // No partial archive and no temporary file is left behind.
  EXPECT_FALSE(base::FileExists(dir.Join("b.zip")));
  EXPECT_EQ(testing::ReadTree(dir.path()).size(), 0u);

  dir.Write("theme.json", "{}");
  // The configuration file now exists, so the same theme gets past the earlier error and fails on
  // the output, whose parent directories are not created for it.
  auto create = no_config.Archive(dir.Join("missing/dir/c.zip"), &log);
  EXPECT_EQ(create.message(), "create theme archive \"" + dir.Join("missing/dir/c.zip") +
                                  "\": open " + dir.Join("missing/dir/c.zip") +
                                  ": no such file or directory");
}

}  // namespace
}  // namespace quolm::templates::theme
