// End-to-end checks that mistakes point at themselves: render errors name the template file,
// line and column of the element, missing keys suggest a close one, and mistakes that do not
// stop a build are listed as warnings.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/process.h"

namespace quolm {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::RunQuolmctl;
using testing::TempDir;

// Options for running in a directory, with no value for the variables listed, so that settings of
// the calling shell do not decide what a test sees.
ProcessOptions In(const std::string& cwd) {
  ProcessOptions o;
  o.cwd = cwd;
  for (const char* v : {"QUOLM_CONFIG", "QUOLM_CONTENT_DIR", "QUOLM_DATA_DIR", "QUOLM_STATIC_DIR",
                        "QUOLM_THEME", "QUOLM_BUILD_ID"}) {
    o.env[v] = std::nullopt;
  }
  return o;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A starter website in a temporary directory.
struct Starter {
  TempDir tmp;
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed setup
  // is recorded here and the test runs on.
  Starter() {
    auto r = RunQuolmctl(
        {"cms", "new", "website", "site", "--baseurl", "https://example.com/", "--title", "T"},
        In(tmp.path()));
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
  void Write(const std::string& rel, const std::string& text) const {
    tmp.Write("site/" + rel, text);
  }
  // Runs from the directory above the site, so the paths the tests expect, such as
  // layouts/listing.html, are relative to the site and not to the working directory. The id "b"
  // puts the result in site/builds/b.
  ProcessResult Build() const {
    return RunQuolmctl({"build", "-c", "site/site.yaml", "--id", "b"}, In(tmp.path()));
  }
};

TEST(RenderErrors, NameTheTemplateFileLineColumnAndElement) {
  Starter site;
  // The misspelt p.paht sits on the sixth line. Two spaces and the 35 characters of the <li> tag
  // come before the <a>, which therefore starts at column 38.
  site.Write("layouts/listing.html",
             "<!DOCTYPE html>\n<html>\n<head><title>List</title></head>\n<body>\n<ul>\n"
             "  <li qm-each=\"p in ${ site.pages }\"><a href=\"${ p.paht }\" qm-apply>"
             "${ p.title }</a></li>\n</ul>\n</body>\n</html>\n");
  site.Write("content/list/index.md", "---\ntitle: List\nlayout: listing\n---\n");
  auto r = site.Build();
  EXPECT_EQ(r.exit_code, 1);
  // The message of the failure stays as it is; the location follows it.
  EXPECT_TRUE(Contains(r.out, "failed rendering variables in attribute \"href\":")) << r.out;
  EXPECT_TRUE(Contains(r.out, "didn't return a value (did you mean p.path?)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  in layouts/listing.html:6:38 <a href=\"${ p.paht }\" qm-apply>"))
      << r.out;
  // First and last match being the same place means there is one location line, although the
  // failing element is nested in a loop.
  EXPECT_EQ(r.out.find("  in "), r.out.rfind("  in ")) << "located once\n" << r.out;
}

TEST(RenderErrors, InAFragmentNameTheFragment) {
  Starter site;
  std::string header = ReadFileOrDie(site.tmp.Join("site/fragments/header.html"));
  // Put at the very start of the fragment, the faulty element is at 1:1 whatever the starter's
  // header holds.
  header.insert(0, "<p class=\"note\" qm-apply>${ page.titel }</p>\n");
  site.Write("fragments/header.html", header);
  auto r = site.Build();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out, "(did you mean page.title?)")) << r.out;
  // Every page fails; a generated tag page is named by its public path, not a path that climbs.
  EXPECT_FALSE(Contains(r.out, "\"../")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  in fragments/header.html:1:1 <p class=\"note\" qm-apply>"))
      << r.out;
}

TEST(RenderErrors, NoSuggestionWhenNothingIsClose) {
  TempDir tmp;
  tmp.Write("data.yaml", "page:\n  title: Hello\n");
  tmp.Write("layout.html", "<h1 qm-apply>${ page.zzzzzz }</h1>\n");
  auto r = RunQuolmctl({"dev", "render", "-d", "data.yaml", "-l", "layout.html"}, In(tmp.path()));
  EXPECT_EQ(r.exit_code, 1);
  // The newline right after "value" is the point of this check: a suggestion would stand between
  // them, as in "value (did you mean p.path?)".
  EXPECT_TRUE(Contains(r.out, "a template variable in ${ page.zzzzzz } didn't return a value\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "  in layout.html:1:1 <h1 qm-apply>")) << r.out;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PluginErrors, NameThePluginFileWithItsOwnLineAndColumnOnce) {
  Starter site;
  site.Write("plugins/shout.js", "export default function (x) {\n  const y = ;\n  return x;\n}\n");
  auto compile = site.Build();
  EXPECT_EQ(compile.exit_code, 1);
  EXPECT_TRUE(Contains(compile.out, "SyntaxError: Unexpected token ';' at ")) << compile.out;
  // The newline closes the column number, so 2:13 cannot be matched by a longer one such as 2:130.
  EXPECT_TRUE(Contains(compile.out, "plugins/shout.js:2:13\n")) << compile.out;
  EXPECT_FALSE(Contains(compile.out, "plugin.js:")) << compile.out;
  EXPECT_EQ(Count(compile.out, "SyntaxError"), 1u) << compile.out;

  site.Write("plugins/shout.js",
             "export default function (x) {\n  const y = 1;\n  return x.nope.deeper;\n}\n");
  std::string layout = ReadFileOrDie(site.tmp.Join("site/layouts/default.html"));
  // The search includes "</h1>" to find the expression in the heading, but only the 27 characters
  // of the expression are replaced, so the end tag stays. If the starter's layout no longer held
  // this text, replace() would throw and the test would fail.
  layout.replace(layout.find("${ page.title, site.title }</h1>"), 27, "${ shout(page.title) }");
  site.Write("layouts/default.html", layout);
  auto runtime = site.Build();
  EXPECT_EQ(runtime.exit_code, 1);
  EXPECT_TRUE(Contains(runtime.out, "TypeError: Cannot read properties of undefined"))
      << runtime.out;
  EXPECT_TRUE(Contains(runtime.out, "plugins/shout.js:3:17\n")) << runtime.out;
  EXPECT_FALSE(Contains(runtime.out, "plugin.js:")) << runtime.out;
  EXPECT_EQ(Count(runtime.out, "TypeError"), 1u) << runtime.out;
}

TEST(BuildWarnings, MistakesThatDoNotStopTheBuildAreListed) {
  Starter site;
  site.Write("content/broken/index.md", "---\ntitle: Broken\ntags: [a\n---\n\nText.\n");
  site.Write("content/blog/when/index.md",
             "---\ntitle: When\ncreated_at: yesterday\n---\n\nA post.\n");
  std::string layout = ReadFileOrDie(site.tmp.Join("site/layouts/default.html"));
  // Replaces just the 22 characters of the start tag and adds no line break, so the line numbers
  // expected below are those of the starter's layout. This one attribute brings two warnings, as
  // an unknown directive and as an unrendered "${".
  layout.replace(layout.find("<article class=\"page\">"), 22,
                 "<article class=\"page\" qm-iff=\"${ page.title }\">");
  // The <p> must be reported but the <pre> must not: the five warnings counted at the end leave no
  // room for one about "${ kept }".
  layout.replace(layout.find("<content-whitespace></content-whitespace>"), 41,
                 "<p class=\"by\">By ${ site.title }</p><pre>${ kept }</pre>");
  site.Write("layouts/default.html", layout);

  auto r = site.Build();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: content/broken/index.md:4: front matter is not valid YAML, so it "
                       "is published as text: "))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: content/blog/when/index.md:3: created_at \"yesterday\" is neither "
                       "an RFC 3339 time nor a date (2025-03-04); feeds use the website's time "
                       "instead\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: layouts/default.html:13: unknown directive attribute \"qm-iff\" "
                       "(did you mean qm-if?)\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: layouts/default.html:12: text of <p> still holds \"${\": no "
                       "qm-apply covers it\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: layouts/default.html:13: attribute \"qm-iff\" of <article> still "
                       "holds \"${\": no qm-apply covers it\n"))
      << r.out;
  // Each warning once, although every page uses the layout; the count follows the summary.
  EXPECT_TRUE(r.out.ends_with("ms\n5 warnings\n")) << r.out;

  // A time that is no time never reaches a feed.
  const std::string feed = ReadFileOrDie(site.tmp.Join("site/builds/b/blog/atom.xml"));
  EXPECT_FALSE(Contains(feed, "yesterday")) << feed;
}

// The baseline for the test above: an untouched starter gives no warnings, so those counted there
// come from the edits. The output then ends with the summary line, with no count after it.
TEST(BuildWarnings, CleanBuildHasNone) {
  Starter site;
  auto r = site.Build();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "warning")) << r.out;
  EXPECT_TRUE(r.out.ends_with("ms\n")) << r.out;
}

// Outside tidy mode directive attributes stay in the output as written: their own "${" is
// no unrendered variable.
TEST(BuildWarnings, DirectiveAttributesKeptOutsideTidyModeAreNoFinding) {
  Starter site;
  std::string settings = ReadFileOrDie(site.tmp.Join("site/site.yaml"));
  // The 15 characters are the whole of "tidy_mode: true", so the rest of the settings stays as the
  // starter wrote it.
  settings.replace(settings.find("tidy_mode: true"), 15, "tidy_mode: false");
  site.Write("site.yaml", settings);
  const std::string layout =
      "<html><body><nav qm-if=\"${ data.nav }\"><a qm-each=\"l in ${ data.nav.main }\" "
      "href=\"${ l.href }\">${ l.label }</a></nav><p>${ kept }</p></body></html>\n";
  site.Write("layouts/default.html", layout);
  // The blog layout gets the same text, so that its pages are checked against this markup as well
  // and not the starter's.
  site.Write("layouts/blog.html", layout);
  auto r = site.Build();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // "of <nav>" is part of both forms of the warning, the one about text and the one about an
  // attribute, so either would be caught.
  EXPECT_FALSE(Contains(r.out, "of <nav>")) << r.out;
  EXPECT_FALSE(Contains(r.out, "of <a>")) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: layouts/default.html:1: text of <p> still holds \"${\": no "
                       "qm-apply covers it\n"))
      << r.out;
}

}  // namespace
}  // namespace quolm
