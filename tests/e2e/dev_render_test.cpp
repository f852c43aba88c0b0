// End-to-end behaviour of `quolmctl dev render`: the real binary on the fixture theme.
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

using testing::ProcessOptions;
using testing::RunQuolmctl;

// Runs quolmctl dev render on one fixture theme and compares what it prints with a full expected
// page or an error message. Most runs start in the theme's root through InTheme, so their data and
// theme paths can be relative; the others pass full paths built from kTheme. The successful tidy
// runs share kDefaultPage, which shows that different ways of naming the layout and theme give the
// same page.
const std::string kTheme = testing::FixturePath("themes/basic");

// Returns a new object on each call, so a test can adjust its copy, as the loop test does with the
// timeout, without affecting others.
ProcessOptions InTheme() {
  ProcessOptions o;
  o.cwd = kTheme;
  return o;
}

// Compared byte for byte, blank lines and final newline included, so a change to the fixture's
// layout, fragments or data has to be matched here.
const char kDefaultPage[] =
    "<!DOCTYPE html><html><head><!-- begin fragments/builtin/head_start.html -->\n"
    "<meta name=\"generator\" content=\"quolmtemplates\">\n"
    "<!-- end fragments/builtin/head_start.html -->\n"
    "\n"
    "<meta name=\"layout:section\" content=\"posts\">\n"
    "<title>Hello &amp; welcome</title>\n"
    "</head>\n"
    "<body>\n"
    "<nav class=\"site\">no site: Hello &amp; welcome</nav>\n"
    "\n"
    "<ul>\n"
    "<li>First (posts)</li><li>Second (posts)</li>\n"
    "</ul>\n"
    "<aside class=\"note\" kind=\"tip\">tip: Read me</aside>\n"
    "\n"
    "\n"
    "</body></html>\n";

TEST(DevRender, RendersLayoutWithIncludesIterationBlocksAndBuiltins) {
  for (const char* layout : {"layouts/default", "layouts/default.html"}) {
    auto r = RunQuolmctl(
        {"dev", "render", "--data", "data/page.yaml", "--layout", layout, "--theme", "theme.json"},
        InTheme());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kDefaultPage) << layout;
  }
  // The theme path locates the root from anywhere; an empty one means the working directory.
  auto elsewhere = RunQuolmctl({"dev", "render", "-d", kTheme + "/data/page.yaml", "-l",
                                "layouts/default", "-t", kTheme + "/theme.json"});
  EXPECT_EQ(elsewhere.out, kDefaultPage);
  auto cwd =
      RunQuolmctl({"dev", "render", "-d", "data/page.yaml", "-l", "layouts/default"}, InTheme());
  EXPECT_EQ(cwd.out, kDefaultPage);
}

// In the tidy page the same two elements appear as a plain title and as an aside with class note.
TEST(DevRender, UntidyKeepsDirectiveAttributes) {
  auto r = RunQuolmctl(
      {"dev", "render", "--data", "data/page.yaml", "--layout", "layouts/default", "--untidy"},
      InTheme());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("<title qm-apply=\"\">Hello &amp; welcome</title>"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("<my-note qm-block=\"\" kind=\"tip\">Read me</my-note>"), std::string::npos)
      << r.out;
}

TEST(DevRender, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      // An absolute layout path is not a theme resource.
      {{"-d", "data/page.yaml", "-l", kTheme + "/layouts/default.html"},
       "file path \"" + kTheme + "/layouts/default.html\" is not a valid relative path\n"},
      {{"-d", "data/page.yaml", "-l", "layouts/none"},
       "template resource \"layouts/none.html\" not found\n"},
      {{"-d", "missing.yaml", "-l", "layouts/default"},
       "open missing.yaml: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"dev", "render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunQuolmctl(args, InTheme());
    // Index 3 is the layout value, used to label failures; a new case must keep at least four
    // arguments in this order.
    EXPECT_EQ(r.exit_code, 1) << c.args[3];
    EXPECT_EQ(r.out, c.message) << c.args[3];
  }
}

TEST(DevRender, UnsupportedDataFileFailsBeforeTheLayout) {
  testing::TempDir dir;
  dir.Write("data.txt", "x");
  auto r = RunQuolmctl({"dev", "render", "-d", dir.Join("data.txt"), "-l", "layouts/none", "-t",
                        kTheme + "/theme.json"});
  EXPECT_EQ(r.exit_code, 1);
  // The layout does not exist either, so getting this message shows that the data file is read
  // first.
  EXPECT_EQ(r.out, "parse: unsupported file type: .txt\n");
}

TEST(DevRender, SelfIncludingFragmentFailsInsteadOfLooping) {
  ProcessOptions o = InTheme();
  // Bounds the run, so that endless recursion fails the test instead of hanging it.
  o.timeout_seconds = 30;
  auto r = RunQuolmctl({"dev", "render", "-d", "data/page.yaml", "-l", "layouts/loop"}, o);
  EXPECT_EQ(r.exit_code, 1);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(r.out.rfind("qm-include: error evaluating \"qm-include\"=\"fragments/loop\":\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("fragment \"fragments/loop\" exceeds the include depth of 64"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace quolm
