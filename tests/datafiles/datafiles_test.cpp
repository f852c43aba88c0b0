#include "datafiles/datafiles.h"

#include <gtest/gtest.h>

#include "data/json.h"
#include "support/process.h"

namespace quolm::datafiles {
namespace {

std::string Json(const base::Result<data::TemplateData>& d) {
  if (!d.ok()) return "error: " + d.error().message();
  return *data::EncodeJSON(data::Value(*d));
}

TEST(Unmarshal, DecodesByNormalisedExtension) {
  struct Case {
    std::string bytes, ext, want;
  };
  const Case cases[] = {
      {"a: 1\n", ".YAML", R"({"a":1})"},
      {"a: x\n", "yml", R"({"a":"x"})"},
      {R"({"a": 1})", ".json", R"({"a":1})"},
      {"a,b\n1,2\n", ".csv", R"({"rows":[{"a":"1","b":"2"}]})"},
      {"a\tb\n1,2\t3\n", ".TSV", R"({"rows":[{"a":"1,2","b":"3"}]})"},
      {"<title>T</title><meta name=description content=D><meta name=created_at>", ".html",
       R"({"created_at":"","description":"D","title":"T"})"},
      {"<p>no metadata</p>", ".htm", "{}"},
      {R"(<opml version="2.0"><head><title>F</title></head><body><outline text="a"/></body></opml>)",
       ".opml",
       R"({"body":{"outlines":[{"text":"a"}]},"head":{"title":"F"},"opml":{"Local":"opml","Space":""},"version":"2.0"})"},
      {"x", ".txt", "error: parse: unsupported file type: .txt"},
      {"x", "", "error: parse: unsupported file type: "},
  };
  for (const auto& tc : cases) EXPECT_EQ(Json(Unmarshal(tc.bytes, tc.ext)), tc.want) << tc.ext;
}

TEST(Unmarshal, MarkdownGivesFrontMatterAndContent) {
  auto d = Unmarshal("---\ntitle: Hi\n---\n# Head\n", ".md");
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->Get("title").AsString(), "Hi");
  EXPECT_NE(d->Get("content").AsString().find("Head</h1>"), std::string::npos);
}

TEST(ReadFile, EmptyFilesAreEmptyMapsAndExtensionsFollowTheLastDot) {
  testing::TempDir dir;
  dir.Write("data.json", "");
  dir.Write("data.csv", "");
  dir.Write("a.b/data", "x");
  EXPECT_EQ(Json(ReadFile(dir.Join("data.json"))), "{}");
  EXPECT_EQ(Json(ReadFile(dir.Join("data.csv"))), "{}");
  EXPECT_EQ(Json(ReadFile(dir.Join("a.b/data"))), "error: parse: unsupported file type: ");
  EXPECT_FALSE(ReadFile(dir.Join("missing.yaml")).ok());
  EXPECT_EQ(Extension("a.b/c"), "");
  EXPECT_EQ(Extension("x/y.tar.gz"), ".gz");
}

}  // namespace
}  // namespace quolm::datafiles
