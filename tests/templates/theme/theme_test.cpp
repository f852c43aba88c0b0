/*
 * Exercises a theme from its configuration to its resources: parsing theme.json, checking the
 * directory settings, building paths, looking up layouts and fragments, and discovering assets and
 * plugins. Lookups go to the theme's own files first and then to a set of built-in resources
 * shared by the whole process. Parsed HTML is kept between lookups, so several tests change a
 * file, a tree or the built-in set and then look again, to catch stale or shared data. Tests that
 * replace the built-in set put the library's set back at the end, because later tests in the same
 * process depend on it.
 */
#include "templates/theme/theme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/path.h"
#include "document/serialize.h"
#include "support/process.h"
#include "templates/theme/builtins.h"

namespace quolm::templates::theme {
namespace {

using testing::TempDir;

Theme At(const std::string& config_path) {
  base::Url u;
  u.path = config_path;
  return Theme(u);
}

// A missing theme.json is no error for Parse: it logs a warning and leaves the fields as they
// were. The defaults come from ResolveConfig, which fills in a name only when it is empty, so the
// preset name is cleared first.
TEST(ThemeParse, MissingFileWarnsAndKeepsDefaults) {
  TempDir dir;
  Theme t = At(dir.Join("theme.json"));
  t.set_name("Preset");
  std::ostringstream log;
  ASSERT_TRUE(t.Parse(&log).ok());
  EXPECT_EQ(log.str(), "theme \"" + dir.Join("theme.json") + "\" warning: open " +
                           dir.Join("theme.json") + ": no such file or directory\n");
  EXPECT_EQ(t.name(), "Preset");
  t.set_name("");
  t.ResolveConfig();
  EXPECT_EQ(t.name(), "Untitled Theme");
  EXPECT_EQ(t.version(), "0.0.0");
}

TEST(ThemeParse, DecodesFieldsAndKeepsAbsentOnes) {
  Theme t;
  t.set_description("kept");
  // Fields that the JSON does not mention keep their value, so the description set before
  // survives. An unset directory setting stays on its default, as blocks does below.
  ASSERT_TRUE(t.UnmarshalJSON(R"({"name":"Blog","version":"1.2.0","href":"https://x",
      "config":{"layouts_dir":"tpl/layouts","url":"u"},"data":{"color":"red","n":[1]}})")
                  .ok());
  EXPECT_EQ(t.name(), "Blog");
  EXPECT_EQ(t.version(), "1.2.0");
  EXPECT_EQ(t.href(), "https://x");
  EXPECT_EQ(t.description(), "kept");
  EXPECT_EQ(t.config().layouts_dir, "tpl/layouts");
  EXPECT_EQ(t.config().url, "u");
  EXPECT_EQ(data::ToText(t.template_data().Get("color")), "red");
  EXPECT_EQ(t.LayoutsDirName(), "tpl/layouts");
  EXPECT_EQ(t.BlocksDirName(), "blocks");
}

TEST(ThemeParse, RejectsBadJSONWithoutChangingTheTheme) {
  Theme t;
  t.set_name("Before");
  EXPECT_FALSE(t.UnmarshalJSON("{\"name\":").ok());
  // The name here is fine and comes before the bad version. It must not be taken over, so the
  // whole document is decoded before the theme changes.
  auto err = t.UnmarshalJSON(R"({"name":"After","version":3})");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(),
            "json: cannot unmarshal number into theme field \"version\" of type string");
  EXPECT_EQ(t.name(), "Before");
  EXPECT_EQ(t.UnmarshalJSON("[1]").message(), "json: cannot unmarshal array into theme");
  EXPECT_EQ(t.UnmarshalJSON(R"({"config":{"blocks_dir":true}})").message(),
            "json: cannot unmarshal bool into theme field \"config.blocks_dir\" of type string");
}

TEST(ThemeValidate, ChecksURIAndEachDirectoryInOrder) {
  EXPECT_EQ(Theme().Validate().message(), "website.theme.uri is required");
  struct Case {
    // A pointer to member lets each row choose the directory setting that it fills.
    std::string ThemeConfig::*field;
    std::string value;
    std::string message;
  };
  // An empty message means that the setting is valid: "a/b" in the last row shows that nested
  // directories are allowed.
  const Case cases[] = {
      {&ThemeConfig::layouts_dir, "../x",
       "theme.config.layouts_dir: file path \"../x\" is not a valid relative path"},
      {&ThemeConfig::static_dir, "a\\b",
       "theme.config.static_dir: file path \"a\\\\b\" must use slash separators"},
      {&ThemeConfig::content_types_dir, "/abs",
       "theme.config.contenttypes_dir: file path \"/abs\" is not a valid relative path"},
      {&ThemeConfig::data_dir, ".",
       "theme.config.data_dir: file path \".\" is not a valid relative path"},
      {&ThemeConfig::plugins_dir, "a/b", ""},
  };
  for (const Case& c : cases) {
    Theme t = At("/t/theme.json");
    // The dot in c.field binds tighter than .*, so this assigns to the setting that the row
    // selects.
    t.mutable_config().*c.field = c.value;
    t.mutable_config().url = "::not checked::";
    EXPECT_EQ(t.Validate().message(), c.message) << c.value;
  }
  // The first failing setting in the fixed order wins.
  Theme t = At("/t/theme.json");
  // static_dir is set first, yet the error names blocks_dir: the order of checking counts, not
  // that of assignment.
  t.mutable_config().static_dir = "..";
  t.mutable_config().blocks_dir = "..";
  EXPECT_EQ(t.Validate().message(),
            "theme.config.blocks_dir: file path \"..\" is not a valid relative path");
}

TEST(ThemeDirectories, JoinRootWithConfiguredOrDefaultNames) {
  Theme t = At("/srv/themes/blog/theme.json");
  t.mutable_config().fragments_dir = "parts/fragments";
  EXPECT_EQ(t.RootDir(), "/srv/themes/blog");
  // The order is fixed and does not depend on which names are configured; only the fourth, the
  // fragments directory, differs from its default here.
  EXPECT_EQ(t.Directories(),
            (std::vector<std::string>{
                "/srv/themes/blog/types", "/srv/themes/blog/blocks", "/srv/themes/blog/layouts",
                "/srv/themes/blog/parts/fragments", "/srv/themes/blog/plugins",
                "/srv/themes/blog/data", "/srv/themes/blog/static"}));
  // A bare file name has no directory part, and the result is "layouts" without a leading "./".
  EXPECT_EQ(At("theme.json").LayoutsDirPath(), "layouts");
  // .html is added only when the last segment has no extension. The dot in "docs.old" belongs to a
  // directory and does not count, while "card.min" already has one and stays as it is.
  EXPECT_EQ(t.ResourcePath("card"), "/srv/themes/blog/card.html");
  EXPECT_EQ(t.ResourcePath("docs.old/card"), "/srv/themes/blog/docs.old/card.html");
  EXPECT_EQ(t.ResourcePath("card.min"), "/srv/themes/blog/card.min");
}

// A theme directory with a layout, a fragment and a replacement head fragment.
class ThemeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("theme.json", R"({"name":"T"})");
    dir_.Write("layouts/default.html", "<html><head></head><body><p>default</p></body></html>");
    dir_.Write("fragments/card.html", "<td>cell</td>");
    dir_.Write("style.css", "p{}");
    // Parse is not called, so the lookups work with the default directory names.
    theme_ = std::make_shared<Theme>(At(dir_.Join("theme.json")));
  }
  TempDir dir_;
  std::shared_ptr<Theme> theme_;
};

TEST_F(ThemeResources, LooksUpThemeFilesThenBuiltins) {
  // The backslash is turned into a slash and .html is added, so this reads fragments/card.html.
  auto own = theme_->ResourceBytes("fragments\\card");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(**own, "<td>cell</td>");
  // The theme has no such file yet, so the lookup falls through to the built-in one.
  auto builtin = theme_->ResourceBytes("fragments/builtin/head_start");
  ASSERT_TRUE(builtin.ok() && builtin->has_value());
  EXPECT_NE((*builtin)->find("quolmtemplates"), std::string::npos);
  // A resource found in neither place is a successful result without a value; an error is kept for
  // cases such as a path that leaves the theme.
  auto missing = theme_->ResourceBytes("fragments/none");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(theme_->ResourceBytes("../secret").error().message(),
            "file path \"../secret\" is not a valid relative path");

  // Once the theme has its own file, it wins, even though the built-in one was returned before.
  dir_.Write("fragments/builtin/head_start.html", "<meta name=own>");
  EXPECT_EQ(**theme_->ResourceBytes("fragments/builtin/head_start"), "<meta name=own>");
}

TEST_F(ThemeResources, ResourceHTMLAndLayoutLookup) {
  EXPECT_EQ(theme_->ResourceHTML("style.css").error().message(),
            "template resource \"style.css\" is not an HTML file");
  EXPECT_EQ(theme_->ResourceHTML("page").error().message(),
            "template resource \"" + dir_.Join("page.html") + "\" not found");
  // All four spellings lead to layouts/default.html: a leading slash, a leading layouts directory
  // and backslashes make no difference.
  for (const char* ref : {"default", "/default", "layouts/default", "layouts\\default"}) {
    auto tree = theme_->LayoutHTML(ref);
    ASSERT_TRUE(tree.ok()) << ref << ": " << tree.error().message();
    EXPECT_EQ(document::HTML(*tree->root), "<html><head></head><body><p>default</p></body></html>");
  }
  EXPECT_EQ(theme_->LayoutHTML("post").error().message(),
            "template resource \"" + dir_.Join("layouts/post.html") + "\" not found");
  EXPECT_FALSE(theme_->LayoutHTML("../../etc/passwd").ok());
  // The directory name is read at each lookup, so the new setting takes effect although "default"
  // was already loaded from layouts/.
  theme_->mutable_config().layouts_dir = "tpl";
  dir_.Write("tpl/default.html", "<p>tpl</p>");
  EXPECT_NE(document::HTML(*theme_->LayoutHTML("default")->root).find("tpl"), std::string::npos);
}

TEST_F(ThemeResources, ParsedOnceButEveryCallerGetsItsOwnCopy) {
  auto a = theme_->LayoutHTML("default");
  ASSERT_TRUE(a.ok());
  // Takes the whole <html> element out of this caller's tree. If the cached tree were handed out
  // directly, the next lookup would come back without it.
  a->root->first_child()->Detach();
  auto b = theme_->LayoutHTML("default");
  EXPECT_EQ(document::HTML(*b->root), "<html><head></head><body><p>default</p></body></html>");

  // A changed file is read again.
  dir_.Write("layouts/default.html", "<p>changed, and longer</p>");
  EXPECT_NE(document::HTML(*theme_->LayoutHTML("default")->root).find("changed"),
            std::string::npos);

  // Fragments depend on their parse context.
  auto arena = document::Arena::Create();
  // HTML parsing drops a <td> tag outside a table row. The same file therefore gives
  // "<td>cell</td>" with a tr as context and only "cell" without one, and one parsed copy cannot
  // serve both.
  document::Node* tr = arena->NewElement("tr");
  auto in_row = theme_->ResourceFragment("fragments/card", tr, *arena);
  auto in_body = theme_->ResourceFragment("fragments/card", nullptr, *arena);
  ASSERT_TRUE(in_row.ok() && in_body.ok());
  EXPECT_EQ(document::HTML(**in_row), "<td>cell</td>");
  EXPECT_EQ(document::HTML(**in_body), "cell");
  EXPECT_FALSE(theme_->ResourceFragment("fragments/none", nullptr, *arena)->has_value());
}

// Four threads run 50 rounds each. Every round also detaches the root element of its layout, so a
// tree shared between threads would break the others' lookups.
TEST_F(ThemeResources, ConcurrentLookupsShareTheCache) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto tree = theme_->LayoutHTML("default");
        auto arena = document::Arena::Create();
        auto frag = theme_->ResourceFragment("fragments/builtin/head_start", nullptr, *arena);
        if (!tree.ok() || !frag.ok() || !frag->has_value())
          ++failures;
        else
          tree->root->first_child()->Detach();
      }
    });
  }
  // The threads use locals by reference, and the count is final only after all of them have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ThemeResources, SpecialFilesNeverBlock) {
  // mkfifo does not create parent directories. layouts/ already exists from the fixture, static/
  // does not.
  ASSERT_TRUE(base::MkdirAll(dir_.Join("static")).ok());
  ASSERT_EQ(mkfifo(dir_.Join("layouts/fifo.html").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir_.Join("static/pipe").c_str(), 0644), 0);
  dir_.Write("static/b.css", "");
  dir_.Write("static/a/x.js", "");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  EXPECT_FALSE(theme_->LayoutHTML("fifo").ok());
  EXPECT_FALSE(theme_->ResourceBytes("layouts/fifo.html").ok());
  ASSERT_TRUE(theme_->DiscoverAssets().ok());
  // The pipe is left out, and the names are sorted and relative to the static directory.
  EXPECT_EQ(theme_->assets(), (std::vector<std::string>{"a/x.js", "b.css"}));
}

TEST(Builtins, SetReplacesTheWholeSet) {
  auto fragment = ReadBuiltinResource("fragments/builtin/head_start");
  ASSERT_TRUE(fragment.ok() && fragment->has_value());
  EXPECT_NE((*fragment)->find("${ site.generator, 'quolmtemplates' }"), std::string::npos);
  EXPECT_FALSE(ReadBuiltinResource("fragments/other")->has_value());

  // The key is the resource path with "builtins/" in front and ".html" behind it. Nothing is
  // merged: the head_start fragment is gone until the library's set is restored.
  SetBuiltinsFS({{"builtins/fragments/other.html", "<b>other</b>"}});
  EXPECT_EQ(**ReadBuiltinResource("fragments/other"), "<b>other</b>");
  EXPECT_FALSE(ReadBuiltinResource("fragments/builtin/head_start")->has_value());
  SetBuiltinsFS(TemplateLibraryBuiltins());
  EXPECT_TRUE(ReadBuiltinResource("fragments/builtin/head_start")->has_value());

  EXPECT_EQ(DefaultBuiltins().size(), 1u);
  EXPECT_EQ(DefaultBuiltins()[0].fragment, "fragments/builtin/head_start");
}

TEST(Builtins, ThemeCacheFollowsReplacement) {
  TempDir dir;
  Theme t = At(dir.Join("theme.json"));
  auto arena = document::Arena::Create();
  // Looking before the resource exists matters: a remembered miss would hide the fragment that is
  // added next. The second replacement does the same for a remembered tree.
  auto before = t.ResourceFragment("fragments/x", nullptr, *arena);
  EXPECT_FALSE(before->has_value());
  SetBuiltinsFS({{"builtins/fragments/x.html", "<i>1</i>"}});
  EXPECT_EQ(document::HTML(**t.ResourceFragment("fragments/x", nullptr, *arena)), "<i>1</i>");
  SetBuiltinsFS({{"builtins/fragments/x.html", "<i>2</i>"}});
  EXPECT_EQ(document::HTML(**t.ResourceFragment("fragments/x", nullptr, *arena)), "<i>2</i>");
  SetBuiltinsFS(TemplateLibraryBuiltins());
}

TEST(ThemeDiscover, PluginsLoadErrorIsReturned) {
  TempDir dir;
  Theme t = At(dir.Join("theme.json"));
  // A theme without a plugins directory is valid and simply has no plugins.
  ASSERT_TRUE(t.DiscoverPlugins().ok());
  EXPECT_TRUE(t.plugins().plugins.empty());
  dir.Write("plugins/bad-name.js", "function x() {}");
  auto err = t.DiscoverPlugins();
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("bad-name"), std::string::npos);
  // The bad file is still in plugins/, but the setting is checked first, so the error is now about
  // the directory name.
  t.mutable_config().plugins_dir = "../p";
  EXPECT_EQ(t.DiscoverPlugins().message(),
            "theme.config.plugins_dir: file path \"../p\" is not a valid relative path");
}

}  // namespace
}  // namespace quolm::templates::theme
