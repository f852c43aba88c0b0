/*
 * Exercises a website's settings from file to use: Decode reads YAML or JSON, Resolve merges
 * overrides and defaults into the configuration, Validate finds the first problem, Encode and
 * WriteFile write the settings back, and Load runs the sequence on a real directory. Further tests
 * cover environment variables, the providers of a deployment environment and the list of themes.
 * The error type converts to true on failure, so ASSERT_FALSE around a call means that it
 * succeeded. Tests that touch files use a temporary directory each.
 */
#include "site/website.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "base/path.h"
#include "data/yaml.h"
#include "support/process.h"

namespace quolm::site {
namespace {

using data::TemplateData;
using data::Value;
using quolm::testing::ReadFileOrDie;
using quolm::testing::TempDir;
using ::testing::HasSubstr;

// Every key of a settings file, in both formats, with the same values.
constexpr std::string_view kFullYaml = R"(created_at: "2025-01-02T03:04:05Z"
updated_at: "2025-02-03T04:05:06Z"
base_url: https://example.com/
title: Full site
description: Every setting
generator: not a field
byline:
    name: Ada
    username: ada
    favicon: /ada.png
    href: /about/
    email: ada@example.com
favicon:
    href: /favicon.png
    rel: icon
    size: 16x16
links:
    - rel: alternate
      href: /feed.xml
      hreflang: en
      unknown: dropped
metadata:
    - name: author
      content: Ada
    - property: og:title
      content: Full
config:
    builds_dir: out
    content_dir: pages
    data_dir: info
    deployments_dir: deploy
    plugins_dir: scripts
    static_dir: public
    themes_dir: skins
    theme: skins/main/theme.json
    tag_layout: tag
    tag_path: /topics
    refresh_interval: 5
    tidy_mode: true
    markdown:
        unsafe: true
    future_setting: ignored
providers:
    prod:
        engine: git
    stage: null
environments:
    live:
        - prod
    broken: null
)";

// Must stay equal in content to the YAML above, since ExpectFullSite checks both. "generator",
// "future_setting" and the link's "unknown" have no field and test that such keys are passed over;
// the null entries test that a name without a value is kept.
constexpr std::string_view kFullJson = R"({
  "created_at": "2025-01-02T03:04:05Z",
  "updated_at": "2025-02-03T04:05:06Z",
  "base_url": "https://example.com/",
  "title": "Full site",
  "description": "Every setting",
  "generator": "not a field",
  "byline": {"name": "Ada", "username": "ada", "favicon": "/ada.png", "href": "/about/",
             "email": "ada@example.com"},
  "favicon": {"href": "/favicon.png", "rel": "icon", "size": "16x16"},
  "links": [{"rel": "alternate", "href": "/feed.xml", "hreflang": "en", "unknown": "dropped"}],
  "metadata": [{"name": "author", "content": "Ada"}, {"property": "og:title", "content": "Full"}],
  "config": {"builds_dir": "out", "content_dir": "pages", "data_dir": "info",
             "deployments_dir": "deploy", "plugins_dir": "scripts", "static_dir": "public",
             "themes_dir": "skins", "theme": "skins/main/theme.json", "tag_layout": "tag",
             "tag_path": "/topics", "refresh_interval": 5, "tidy_mode": true,
             "markdown": {"unsafe": true}, "future_setting": "ignored"},
  "providers": {"prod": {"engine": "git"}, "stage": null},
  "environments": {"live": ["prod"], "broken": null}
})";

// Shared by the decoding test and the round-trip test, so it may only check values that survive
// writing. The ASSERT lines guard the dereferences after them; a failed one leaves this function
// but not the calling test.
void ExpectFullSite(const Website& w) {
  EXPECT_EQ(w.created_at, "2025-01-02T03:04:05Z");
  EXPECT_EQ(w.updated_at, "2025-02-03T04:05:06Z");
  EXPECT_EQ(w.base_url, "https://example.com/");
  EXPECT_EQ(w.title, "Full site");
  EXPECT_EQ(w.description, "Every setting");
  ASSERT_TRUE(w.byline.has_value());
  EXPECT_EQ(w.byline->name, "Ada");
  EXPECT_EQ(w.byline->username, "ada");
  EXPECT_EQ(w.byline->favicon, "/ada.png");
  EXPECT_EQ(w.byline->href, "/about/");
  EXPECT_EQ(w.byline->email, "ada@example.com");
  ASSERT_TRUE(w.favicon.has_value());
  EXPECT_EQ(w.favicon->href, "/favicon.png");
  EXPECT_EQ(w.favicon->rel, "icon");
  EXPECT_EQ(w.favicon->size, "16x16");
  // The link's "unknown" attribute is gone, while the three known ones remain.
  EXPECT_EQ(w.links, (std::vector<HTMLAttributes>{
                         {{"href", "/feed.xml"}, {"hreflang", "en"}, {"rel", "alternate"}}}));
  EXPECT_EQ(w.metadata,
            (std::vector<HTMLAttributes>{{{"content", "Ada"}, {"name", "author"}},
                                         {{"content", "Full"}, {"property", "og:title"}}}));
  const WebsiteConfig& c = w.config;
  EXPECT_EQ(c.builds_dir, "out");
  EXPECT_EQ(c.content_dir, "pages");
  EXPECT_EQ(c.data_dir, "info");
  EXPECT_EQ(c.deployments_dir, "deploy");
  EXPECT_EQ(c.plugins_dir, "scripts");
  EXPECT_EQ(c.static_dir, "public");
  EXPECT_EQ(c.themes_dir, "skins");
  EXPECT_EQ(c.theme, "skins/main/theme.json");
  EXPECT_EQ(c.tag_layout, "tag");
  EXPECT_EQ(c.tag_path, "/topics");
  EXPECT_EQ(c.refresh_interval, 5);
  EXPECT_TRUE(c.tidy_mode);
  ASSERT_NE(c.markdown, nullptr);
  // The Markdown block is kept twice: as parsed settings behind the pointer, and as the raw data
  // that was written in the file.
  EXPECT_EQ(data::ToText(Value(c.markdown_data)), "map[unsafe:true]");
  ASSERT_FALSE(w.providers.IsNull());
  EXPECT_EQ(data::ToText(Value(w.providers)), "map[prod:map[engine:git] stage:<nil>]");
  ASSERT_EQ(w.environments.size(), 2u);
  EXPECT_EQ(w.environments.at("live"), std::vector<std::string>{"prod"});
  // A null environment stays in the map without a value, which is different from a missing name;
  // DeploymentEnvironment reports the two with different messages.
  EXPECT_FALSE(w.environments.at("broken").has_value());
}

TEST(WebsiteDecode, ReadsEveryKeyOfYamlAndJsonAndIgnoresUnknownKeys) {
  for (const auto& [ext, text] : {std::pair{".yaml", kFullYaml}, std::pair{".yml", kFullYaml},
                                  std::pair{".json", kFullJson}}) {
    SCOPED_TRACE(ext);
    Website w;
    ASSERT_FALSE(w.Decode(text, ext));
    ExpectFullSite(w);
  }
}

TEST(WebsiteDecode, KindsThatDoNotFitTheirFieldFail) {
  // The formats differ on purpose: JSON refuses the number 5 as a title, while YAML accepts a
  // plain 42 further down. For the integer field, 1.5 is not whole, and 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer can hold. The quoted "true" is a string and does
  // not fit a boolean. The last two rows are syntax errors.
  const std::pair<const char*, const char*> cases[] = {
      {".yaml", "title: [a, b]\n"},
      {".yaml", "byline: Ada\n"},
      {".yaml", "favicon: [x]\n"},
      {".yaml", "links: {rel: x}\n"},
      {".yaml", "metadata: meta\n"},
      {".yaml", "config: [a]\n"},
      {".yaml", "config:\n  static_dir: {a: b}\n"},
      {".yaml", "config:\n  refresh_interval: soon\n"},
      {".yaml", "config:\n  tidy_mode: \"true\"\n"},
      {".yaml", "providers: [git]\n"},
      {".yaml", "environments:\n  live: prod\n"},
      {".yaml", "environments:\n  live: [{a: b}]\n"},
      {".json", R"({"title": 5})"},
      {".json", R"({"base_url": true})"},
      {".json", R"({"config": {"refresh_interval": 1.5}})"},
      {".json", R"({"config": {"refresh_interval": 1e300}})"},
      {".json", R"({"config": {"refresh_interval": -1e19}})"},
      {".json", R"({"config": {"refresh_interval": 9223372036854775808}})"},
      {".yaml", "config:\n  refresh_interval: .inf\n"},
      {".yaml", "config:\n  refresh_interval: .nan\n"},
      {".json", R"({"environments": {"live": [1]}})"},
      {".json", R"({"title": "unterminated)"},
      {".yaml", "title: [unterminated\n"},
  };
  for (const auto& [ext, text] : cases) {
    SCOPED_TRACE(text);
    Website w;
    base::Error err = w.Decode(text, ext);
    EXPECT_TRUE(err);
    EXPECT_FALSE(err.message().empty());
  }
  // YAML scalars read as text into text fields; JSON numbers that are whole read as integers.
  Website y;
  // The text fields get the scalar as it is spelled in the file, so 1.5 becomes "1.5" and true
  // becomes "true".
  ASSERT_FALSE(y.Decode("title: 42\ndescription: true\nconfig:\n  tag_layout: 1.5\n", ".yaml"));
  EXPECT_EQ(y.title, "42");
  EXPECT_EQ(y.description, "true");
  EXPECT_EQ(y.config.tag_layout, "1.5");
  Website j;
  // A null counts as no value: the title stays empty and decoding succeeds.
  ASSERT_FALSE(j.Decode(R"({"config": {"refresh_interval": 7}, "title": null})", ".json"));
  EXPECT_EQ(j.config.refresh_interval, 7);
  EXPECT_EQ(j.title, "");
}

TEST(WebsiteDecode, OnlyTheThreeExtensionsAreSettingsFiles) {
  // The match is exact, including case. The text is valid YAML, so only the extension can cause
  // the failure, and the message repeats it as given, even when empty.
  for (const char* ext : {".YAML", ".Json", ".toml", ""}) {
    SCOPED_TRACE(ext);
    Website w;
    EXPECT_EQ(w.Decode("title: x\n", ext).message(), std::string("unsupported file type: ") + ext);
  }
}

TEST(FileExtension, FromTheLastDotOfTheLastPathElement) {
  // Both slash and backslash end a path element, so the dot in "my.dir" does not count. A name
  // that is nothing but ".yaml" is all extension, and a trailing dot gives "." and not an empty
  // result.
  const std::pair<const char*, const char*> cases[] = {
      {"/site/site.yaml", ".yaml"},
      {"site.YAML", ".YAML"},
      {"a/archive.tar.gz", ".gz"},
      {"/site.d/site", ""},
      {"c:\\my.dir\\site", ""},
      {"/site/.yaml", ".yaml"},
      {"site.", "."},
      {"", ""},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(FileExtension(path), want) << path;
  }
}

// The smallest website that passes Validate, as the first case of the validation test confirms.
// Other tests start from it and change only what they are about, so a new required field has to be
// set here too.
Website ValidWebsite() {
  Website w;
  w.uri = base::Url{.path = "/site/site.yaml"};
  w.base_url = "https://example.com/";
  w.title = "Title";
  w.description = "Description";
  w.byline = Byline{.name = "Ada"};
  return w;
}

TEST(WebsiteEncode, KeysFollowTheRecordOrderAndEmptyOptionalKeysAreLeftOut) {
  Website w = ValidWebsite();
  // Encode picks its format from the extension of this path, which is why the same website can be
  // written as YAML below by changing nothing else.
  w.uri = base::Url{.path = "/site/site.json"};
  w.created_at = "2025-01-02T03:04:05Z";
  w.byline->email = "ada@example.com";
  w.favicon = WebsiteFavicon{.href = "/favicon.png"};
  // Given with "rel" first but written with "href" first: attributes come out sorted by name,
  // which keeps the output stable.
  w.links = {{{"rel", "alternate"}, {"href", "/feed.xml"}}};
  w.config.content_dir = "pages";
  w.config.refresh_interval = 5;
  w.config.tidy_mode = true;
  w.providers = TemplateData::New();
  TemplateData git = TemplateData::New();
  git.Put("engine", Value("git"));
  w.providers.Put("prod", Value(git));
  w.environments["live"] = std::vector<std::string>{"prod"};

  auto json = w.Encode();
  ASSERT_TRUE(json.ok()) << json.error().message();
  // Compares the whole text to fix the key order, the tab indentation and the missing final
  // newline. Fields that are empty, such as updated_at and metadata, must leave no key behind, and
  // the same holds inside byline and config.
  EXPECT_EQ(*json,
            "{\n"
            "\t\"uri\": \"/site/site.json\",\n"
            "\t\"created_at\": \"2025-01-02T03:04:05Z\",\n"
            "\t\"base_url\": \"https://example.com/\",\n"
            "\t\"title\": \"Title\",\n"
            "\t\"description\": \"Description\",\n"
            "\t\"byline\": {\n"
            "\t\t\"name\": \"Ada\",\n"
            "\t\t\"email\": \"ada@example.com\"\n"
            "\t},\n"
            "\t\"favicon\": {\n"
            "\t\t\"href\": \"/favicon.png\"\n"
            "\t},\n"
            "\t\"links\": [\n"
            "\t\t{\n"
            "\t\t\t\"href\": \"/feed.xml\",\n"
            "\t\t\t\"rel\": \"alternate\"\n"
            "\t\t}\n"
            "\t],\n"
            "\t\"config\": {\n"
            "\t\t\"content_dir\": \"pages\",\n"
            "\t\t\"refresh_interval\": 5,\n"
            "\t\t\"tidy_mode\": true\n"
            "\t},\n"
            "\t\"providers\": {\n"
            "\t\t\"prod\": {\n"
            "\t\t\t\"engine\": \"git\"\n"
            "\t\t}\n"
            "\t},\n"
            "\t\"environments\": {\n"
            "\t\t\"live\": [\n"
            "\t\t\t\"prod\"\n"
            "\t\t]\n"
            "\t}\n"
            "}");

  w.uri = base::Url{.path = "/site/site.yaml"};
  auto yaml = w.Encode();
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  std::vector<std::string> top;
  std::istringstream lines(*yaml);
  for (std::string line; std::getline(lines, line);) {
    // Keeps just the top-level keys: indented lines belong to a nested block and lines starting
    // with "-" to a list.
    if (!line.empty() && line[0] != ' ' && line[0] != '-')
      top.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(top,
            (std::vector<std::string>{"created_at", "base_url", "title", "description", "byline",
                                      "favicon", "links", "config", "providers", "environments"}))
      << *yaml;
  EXPECT_THAT(*yaml, HasSubstr("config:\n    content_dir: pages\n    refresh_interval: 5\n"
                               "    tidy_mode: true\n"));
  EXPECT_THAT(*yaml, HasSubstr("byline:\n    name: Ada\n    email: ada@example.com\n"));
  // The path of the file is written to JSON but not to YAML.
  EXPECT_THAT(*yaml, ::testing::Not(HasSubstr("uri")));
}

TEST(WebsiteEncode, WrittenFilesLoadAgainWithTheSameValues) {
  for (const char* name : {"site.yaml", "site.json"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    Website w;
    const std::string ext(FileExtension(name));
    ASSERT_FALSE(w.Decode(ext == ".json" ? kFullJson : kFullYaml, ext));
    // Set after decoding and before writing, because WriteFile takes its target from the URI; the
    // next lines read the file back from that same path.
    w.uri = base::Url{.path = dir.Join(name)};
    ASSERT_FALSE(w.WriteFile());
    const std::string written = ReadFileOrDie(dir.Join(name));
    // Keys without a field are lost when the settings are written, so a rewritten file holds only
    // what the fields can carry.
    EXPECT_THAT(written, ::testing::Not(HasSubstr("generator")));
    EXPECT_THAT(written, ::testing::Not(HasSubstr("future_setting")));

    Website again;
    // Encode needs the URI to choose the format, and JSON output contains it, so without this line
    // the final comparison could not hold.
    again.uri = w.uri;
    ASSERT_FALSE(again.Decode(written, ext)) << written;
    ExpectFullSite(again);
    auto encoded = again.Encode();
    ASSERT_TRUE(encoded.ok());
    // Writing what was just read must give the same bytes, so repeated saves do not change the
    // file.
    EXPECT_EQ(*encoded, written);
  }
}

TEST(WebsiteEncode, EmptyConfigurationStaysAKeyOfItsOwn) {
  for (const char* name : {"site.yaml", "site.json"}) {
    SCOPED_TRACE(name);
    // Has no configuration set at all. Whatever Encode writes for the empty block must still be
    // readable and must not disturb the keys around it.
    Website w = ValidWebsite();
    w.uri = base::Url{.path = std::string("/site/") + name};
    auto encoded = w.Encode();
    ASSERT_TRUE(encoded.ok());
    Website again;
    ASSERT_FALSE(again.Decode(*encoded, FileExtension(name))) << *encoded;
    EXPECT_EQ(again.title, "Title");
    EXPECT_EQ(again.byline->name, "Ada");
  }
}

TEST(WebsiteConfigResolve, NonEmptyOverridesReplaceAndDefaultsFillTheRest) {
  WebsiteConfig c;
  c.content_dir = "pages";
  c.static_dir = "public";
  c.refresh_interval = 3;
  c.tidy_mode = true;
  WebsiteConfig o;
  o.static_dir = "assets";
  o.data_dir = "info";
  o.theme = "skins/theme.json";
  o.tag_path = "/topics";
  // Neither this interval nor tidy_mode is taken from the overrides: the checks below still expect
  // 3 and true. Only the text settings are replaced.
  o.refresh_interval = 9;
  o.tidy_mode = false;
  o.markdown = markdown::DefaultQuolmMarkConfig();
  // Applies the overrides first and fills what is still empty afterwards. static_dir is set on
  // both sides and becomes "assets", content_dir keeps the file's "pages", and builds_dir is set
  // nowhere and becomes "builds".
  c.Resolve(&o);
  EXPECT_EQ(c.builds_dir, "builds");
  EXPECT_EQ(c.content_dir, "pages");
  EXPECT_EQ(c.data_dir, "info");
  EXPECT_EQ(c.deployments_dir, "deployments");
  EXPECT_EQ(c.plugins_dir, "plugins");
  EXPECT_EQ(c.static_dir, "assets");
  EXPECT_EQ(c.themes_dir, "themes");
  EXPECT_EQ(c.theme, "skins/theme.json");
  EXPECT_EQ(c.tag_layout, "default");
  EXPECT_EQ(c.tag_path, "/topics");
  EXPECT_EQ(c.refresh_interval, 3);
  EXPECT_TRUE(c.tidy_mode);
  // Not the overrides' Markdown settings: the file's, with hashtags linking below the tag path.
  ASSERT_NE(c.markdown, nullptr);
  EXPECT_EQ(c.markdown->mentions.href_prefix, "/topics/");

  WebsiteConfig plain;
  // Null stands for no overrides; the defaults are filled in all the same.
  plain.Resolve(nullptr);
  EXPECT_EQ(plain.content_dir, "content");
  EXPECT_EQ(plain.theme, "theme.json");
}

TEST(WebsiteConfigResolve, HashtagLinksFollowTheTagPathUnlessMarkdownNamesTheirPrefix) {
  struct Case {
    std::string config;  // the `config` block
    std::string prefix;
    std::string suffix;
  } cases[] = {
      {"config: {}", "/tags/", "/"},
      {"config: {tag_path: /topics}", "/topics/", "/"},
      {"config: {tag_path: /topics/}", "/topics/", "/"},
      {"config: {tag_path: topics/all}", "/topics/all/", "/"},
      {"config: {tag_path: /topics, markdown: {mentions: {href_suffix: .html}}}", "/topics/",
       ".html"},
      {"config: {tag_path: /topics, markdown: {mentions: {href_prefix: ''}}}", "/topics/", "/"},
      {"config: {tag_path: /topics, markdown: {mentions: {href_prefix: /elsewhere/}}}",
       "/elsewhere/", "/"},
      {"config: {markdown: {mentions: {href_prefix: /elsewhere/}}}", "/elsewhere/", "/"},
  };
  // The prefix is the tag path with a slash at both ends, added only where missing: "topics/all"
  // becomes "/topics/all/", and "/topics/" stays as it is. A prefix named in the Markdown block
  // wins over the tag path, but an empty one counts as not named. The suffix is independent of
  // both and can be set alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Website w;
    ASSERT_FALSE(w.Decode("title: T\n" + c.config + "\n", ".yaml"));
    w.config.Resolve(nullptr);
    EXPECT_EQ(w.MarkdownConfig()->mentions.href_prefix, c.prefix);
    EXPECT_EQ(w.MarkdownConfig()->mentions.href_suffix, c.suffix);
  }
  // A tag path given for one run moves the links as well.
  Website w;
  ASSERT_FALSE(w.Decode("title: T\n", ".yaml"));
  WebsiteConfig overrides;
  overrides.tag_path = "/run";
  // The file names no prefix, so the link prefix must be worked out after the override has
  // replaced the tag path, not while decoding.
  w.config.Resolve(&overrides);
  EXPECT_EQ(w.MarkdownConfig()->mentions.href_prefix, "/run/");
}

TEST(WebsiteValidate, ReportsTheFirstProblemInOrder) {
  struct Case {
    const char* want;
    std::function<void(Website&)> change;
  };
  // The first rows break two things at once, so the message shows which check runs first: with
  // both the URI and base_url gone, the URI is reported. The same trick puts the byline before the
  // directories and builds_dir before content_dir. The path rows show that a directory must
  // already be in its plain form: "a/../b" is refused although it stays inside the site, and so
  // are ".", a leading "./", a doubled slash and a trailing one. A backslash has its own message.
  const Case cases[] = {
      {"", [](Website&) {}},
      {"website URI missing",
       [](Website& w) {
         w.uri.reset();
         w.base_url.clear();
       }},
      {"site.base_url is required",
       [](Website& w) {
         w.base_url.clear();
         w.title.clear();
       }},
      {"site.base_url is not a valid URL",
       [](Website& w) {
         w.base_url = "https://example.com/%zz";
         w.title.clear();
       }},
      {"site.title is required",
       [](Website& w) {
         w.title.clear();
         w.description.clear();
       }},
      {"site.description is required",
       [](Website& w) {
         w.description.clear();
         w.byline.reset();
       }},
      {"site.byline is not valid",
       [](Website& w) {
         w.byline.reset();
         w.config.static_dir = "../static";
       }},
      {"site.byline is not valid", [](Website& w) { w.byline->name = " \t\n"; }},
      {"site.config.builds_dir: file path \"/builds\" is not a valid relative path",
       [](Website& w) {
         w.config.builds_dir = "/builds";
         w.config.content_dir = "../content";
       }},
      {"site.config.content_dir: file path \"a/../b\" is not a valid relative path",
       [](Website& w) { w.config.content_dir = "a/../b"; }},
      {"site.config.data_dir: file path \"./data\" is not a valid relative path",
       [](Website& w) { w.config.data_dir = "./data"; }},
      {"site.config.deployments_dir: file path \"d//x\" is not a valid relative path",
       [](Website& w) { w.config.deployments_dir = "d//x"; }},
      {"site.config.plugins_dir: file path \"p/\" is not a valid relative path",
       [](Website& w) { w.config.plugins_dir = "p/"; }},
      {"site.config.static_dir: file path \"../static\" is not a valid relative path",
       [](Website& w) { w.config.static_dir = "../static"; }},
      {"site.config.themes_dir: file path \".\" is not a valid relative path",
       [](Website& w) { w.config.themes_dir = "."; }},
      {"site.config.theme: file path \"t\\\\theme.json\" must use slash separators",
       [](Website& w) { w.config.theme = "t\\theme.json"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Website w = ValidWebsite();
    c.change(w);
    // The first row expects an empty message, which is how success reads here.
    EXPECT_EQ(w.Validate().message(), c.want);
  }
}

// A website directory with a theme and the given settings file.
std::string WriteSite(const TempDir& dir, const std::string& name, const std::string& settings) {
  dir.Write(name, settings);
  // Lies at the path that the default configuration names for the theme, so the settings need not
  // mention one. Returns the full path of the settings file, ready to be used as the website's
  // URI.
  dir.Write("theme.json", R"({"name": "Own theme", "version": "1.2.3"})");
  dir.Write("layouts/default.html", "<html></html>");
  return dir.Join(name);
}

TEST(WebsiteLoad, DefaultsTimesAndEnvironmentAndKeepsEveryKeyAsSiteData) {
  TempDir dir;
  Website w;
  w.uri = base::Url{.path = WriteSite(dir, "site.yaml",
                                      "title: T\ndescription: D\nbase_url: https://e.com/\n"
                                      "byline:\n  name: Ada\ngenerator: custom\n")};
  dir.Write("static/css/site.css", "body {}");
  std::ostringstream log;
  // The first argument is true here and the log is filled; the next test passes false and expects
  // an empty log.
  ASSERT_FALSE(w.Load(true, nullptr, &log)) << log.str();
  // The settings give no times, so both fields receive the same default.
  EXPECT_EQ(w.created_at, "2026-07-30T13:00:00-07:00");
  EXPECT_EQ(w.updated_at, "2026-07-30T13:00:00-07:00");
  ASSERT_EQ(w.environments.size(), 1u);
  // With no environments in the file, one named "default" is added that points to a provider named
  // "default".
  EXPECT_EQ(w.environments.at("default"), std::vector<std::string>{"default"});
  // "generator" has no field, but templates can still read it, because the site data keeps every
  // key of the file.
  EXPECT_EQ(w.template_data.Get("generator").AsString(), "custom");
  // Assets are listed by the path they are served under, so "static" is dropped and a leading
  // slash is kept, while the log line names the file with its directory.
  EXPECT_EQ(data::ToText(w.template_data.Get("assets")), "[/css/site.css]");
  EXPECT_EQ(w.config.content_dir, "content");
  ASSERT_NE(w.theme, nullptr);
  EXPECT_EQ(w.theme->name(), "Own theme");
  EXPECT_THAT(log.str(), ::testing::StartsWith("website \"" + dir.Join("site.yaml") + "\" load\n"));
  EXPECT_THAT(log.str(), HasSubstr("asset \"static/css/site.css\" discovered\n"));
}

TEST(WebsiteLoad, OverridesReplaceTheFileSettingsForTheRun) {
  TempDir dir;
  Website w;
  w.uri = base::Url{.path = WriteSite(dir, "site.json",
                                      R"({"title": "T", "description": "D",
                                          "base_url": "https://e.com/", "byline": {"name": "A"},
                                          "created_at": "2024-01-01T00:00:00Z",
                                          "config": {"content_dir": "pages", "data_dir": "info"}})")};
  // Only content_dir is overridden. data_dir must keep the file's value, which shows that the
  // merge works per setting and does not replace the whole block.
  WebsiteConfig overrides;
  overrides.content_dir = "drafts";
  std::ostringstream log;
  ASSERT_FALSE(w.Load(false, &overrides, &log)) << log.str();
  EXPECT_EQ(w.config.content_dir, "drafts");
  EXPECT_EQ(w.config.data_dir, "info");
  // The configured directory is relative and is resolved against the directory that holds the
  // settings file.
  EXPECT_EQ(w.ContentDirPath(), dir.Join("drafts"));
  EXPECT_EQ(w.created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(log.str(), "");
}

TEST(WebsiteLoad, FailuresOfTheSequence) {
  const std::string valid =
      "title: T\ndescription: D\nbase_url: https://e.com/\nbyline:\n  name: A\n";
  struct Case {
    std::string settings;
    std::string theme;
    std::string want;  // a part of the message
  };
  // An empty "want" matches any message, so those rows check only that loading fails. The second
  // row shows that a problem in the theme's own configuration is reported with a path that starts
  // at "theme".
  const Case cases[] = {
      {"title: [\n", "{}", ""},
      {valid, R"({"config": {"layouts_dir": "../layouts"}})", "theme.config.layouts_dir: "},
      {valid, "[1, 2]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + c.theme);
    TempDir dir;
    Website w;
    w.uri = base::Url{.path = WriteSite(dir, "site.yaml", c.settings)};
    // Replaces the valid theme that WriteSite has just written, so it has to come after that call.
    dir.Write("theme.json", c.theme);
    std::ostringstream log;
    base::Error err = w.Load(false, nullptr, &log);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), HasSubstr(c.want));
  }
  Website missing;
  missing.uri = base::Url{.path = "/nonexistent/site.yaml"};
  std::ostringstream log;
  base::Error err = missing.Load(false, nullptr, &log);
  ASSERT_TRUE(err);
  // The cause must stay recognizable through Load, so that callers can tell a missing settings
  // file from a faulty one.
  EXPECT_TRUE(err.Is(base::ErrNotExist())) << err.message();
}

TEST(Environment, VariablesNamedQmBecomeTemplateData) {
  // These change the environment of the whole test process, so they are removed again once the
  // checks on env are done.
  setenv("QM_SITE_OWNER", "Ada", 1);
  setenv("QM_A_B", "x", 1);
  setenv("NOT_QM_C", "y", 1);
  setenv("qm_lower", "z", 1);
  Environment env;
  env.Load();
  // The variables map holds names in full and with any prefix; only the template data is limited
  // to the "QM_" names.
  EXPECT_EQ(env.variables.at("QM_A_B"), "x");
  EXPECT_EQ(env.variables.at("NOT_QM_C"), "y");
  // After the prefix each underscore opens a level: QM_A_B becomes key B inside A.
  EXPECT_EQ(env.template_data.Get("A.B").AsString(), "x");
  EXPECT_EQ(env.template_data.Get("SITE.OWNER").AsString(), "Ada");
  EXPECT_TRUE(env.template_data.Get("C").IsNull());
  EXPECT_TRUE(env.template_data.Get("lower").IsNull());
  EXPECT_TRUE(env.template_data.Get("NOT").IsNull());
  for (const char* v : {"QM_SITE_OWNER", "QM_A_B", "NOT_QM_C", "qm_lower"}) unsetenv(v);

  using Segments = std::optional<std::vector<std::string>>;
  EXPECT_EQ(Environment::ParseKeyPath("QM_SITE_OWNER"), (Segments{{"SITE", "OWNER"}}));
  EXPECT_EQ(Environment::ParseKeyPath("QM_a"), (Segments{{"a"}}));
  // Two underscores in a row give an empty segment between them, and letter case is kept as it is.
  // The prefix itself must match exactly and stand at the start; otherwise there is no path at
  // all.
  EXPECT_EQ(Environment::ParseKeyPath("QM_A__B"), (Segments{{"A", "", "B"}}));
  EXPECT_EQ(Environment::ParseKeyPath("Qm_A"), std::nullopt);
  EXPECT_EQ(Environment::ParseKeyPath("XQM_A"), std::nullopt);
}

TEST(WebsiteDeploymentEnvironment, ChecksTheEnvironmentAndItsProviders) {
  Website w = ValidWebsite();
  // Decodes on top of a website that is already filled in; only providers and environments are
  // given. The key "off" has to stay text and not turn into a boolean, because the "both"
  // environment looks it up by that name.
  ASSERT_FALSE(w.Decode(R"(providers:
    prod: {engine: git}
    off: null
environments:
    live: [prod]
    both: [prod, off]
    none: []
    blank: [prod, ""]
    lost: [missing]
    empty: null
)",
                        ".yaml"));
  // "empty" has a null value and "none" an empty list, and the messages tell them apart. In "both"
  // the first provider is fine and the second is null, so the check has to go through the whole
  // list and not stop at the first match.
  const std::pair<const char*, const char*> cases[] = {
      {"", "deployment environment name is required"},
      {"staging", "deployment environment \"staging\" not found"},
      {"empty", "deployment environment \"empty\" is empty"},
      {"none", "deployment environment \"none\": no providers selected"},
      {"blank", "deployment environment \"blank\": provider name is empty"},
      {"lost", "deployment environment \"lost\": provider \"missing\" not found"},
      {"both", "deployment environment \"both\": provider \"off\" is empty"},
  };
  for (const auto& [name, want] : cases) {
    auto r = w.DeploymentEnvironment(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message(), want);
  }
  auto live = w.DeploymentEnvironment("live");
  ASSERT_TRUE(live.ok()) << live.error().message();
  EXPECT_EQ(*live, std::vector<std::string>{"prod"});
}

TEST(WebsiteListThemes, OwnThemeFirstAndOnceThenInstalledThemesInOrder) {
  TempDir dir;
  Website w;
  w.uri = base::Url{.path = dir.Join("site.yaml")};
  // The site's own theme lies inside the themes directory here, so the directory scan meets it a
  // second time. It must still be listed once, and first.
  dir.Write("site.yaml",
            "title: T\ndescription: D\nbase_url: https://e.com/\nbyline:\n  name: A\n"
            "config:\n  theme: themes/own/theme.json\n");
  dir.Write("themes/own/theme.json", R"({"name": "Own"})");
  // File names are matched without regard to case, so this one is tried as a theme. Its broken
  // content costs a warning, not the whole list. The nested "theme.json.bak" further down is not a
  // theme file and must not appear.
  dir.Write("themes/b-broken/Theme.JSON", "{not json");
  dir.Write("themes/c-plain/THEME.json", "{}");
  dir.Write("themes/d-named/theme.json", R"({"name": "Named", "version": "2.0.0"})");
  dir.Write("themes/d-named/notes/theme.json.bak", "{}");
  std::ostringstream log;
  ASSERT_FALSE(w.Load(false, nullptr, &log)) << log.str();

  auto themes = w.ListThemes(log);
  ASSERT_TRUE(themes.ok()) << themes.error().message();
  std::vector<std::string> listed;
  for (const auto& t : *themes) listed.push_back(t->name() + " " + t->version());
  // A theme file of "{}" is valid: the name becomes "Untitled Theme" and the version "0.0.0".
  // "Own" sets only its name and gets the same default version.
  EXPECT_EQ(listed, (std::vector<std::string>{"Own 0.0.0", "Untitled Theme 0.0.0", "Named 2.0.0"}));
  // Compares pointers: the list holds the very theme that Load created, not a second copy read
  // from disk.
  EXPECT_EQ(themes->front(), w.theme);
  EXPECT_THAT(log.str(), ::testing::StartsWith("warning: "));
  const std::string warnings = log.str();
  // One line break means one warning, the one for the broken theme.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;

  // This website was never loaded, and its directory does not exist; the call has to return an
  // error, not an empty list.
  Website bare;
  bare.uri = base::Url{.path = dir.Join("elsewhere/site.yaml")};
  EXPECT_FALSE(bare.ListThemes(log).ok());
}

}  // namespace
}  // namespace quolm::site
