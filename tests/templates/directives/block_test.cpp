/*
 * Renders layouts through a theme fixture and compares the page body to check how a qm-block
 * element is replaced by the block file named after its tag. SetUp writes a card block and a
 * default layout that uses it, and the tests add further files where they need them. The render
 * options, which carry the user data, are a fixture member, so a test may change them between two
 * renders without affecting the other tests.
 */
#include <gtest/gtest.h>

#include "base/path.h"
#include "templates/directives/include.h"
#include "templates/directives/theme_render.h"

namespace quolm::templates::directives {
namespace {

using testing::ThemeRender;

// Cuts from the first body tag to the last closing one; the 6 is the length of "<body>". Text
// without both tags comes back whole, so an error message shows up in full in a failed comparison.
std::string Body(const std::string& html) {
  size_t start = html.find("<body>");
  size_t end = html.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos) return html;
  return html.substr(start + 6, end - start - 6);
}

class Block : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root has a class of its own, so the class="wide" in the layout shows that the caller's
    // attribute wins over the one in the block file.
    t_.Write("blocks/my-card.html",
             R"h(<div class="card">${ block.title }<p qm-apply>${ block.content }</p>)h"
             R"h(<p qm-apply>${ page.name }|${ site.name, 'no site' }</p></div>)h");
    t_.Write(
        "layouts/default.html",
        R"h(<html><body><my-card qm-block title="Hi" class="wide">Body</my-card></body></html>)h");
  }
  ThemeRender t_;
  testing::ThemeRenderOptions options_{.user_data = R"({"page":{"name":"P"}})"};
};

TEST_F(Block, RendersBlockFileWithAttributesAndUserData) {
  // The render data has page.name "full" and site.name "S", yet the block prints "P|no site". It
  // reads the user data from options_, where page.name is "P" and site is absent, so the quoted
  // fallback is used.
  EXPECT_EQ(Body(t_.Output("default", R"({"site":{"name":"S"},"page":{"name":"full"}})", options_)),
            R"h(<div class="wide" title="Hi">Hi<p>Body</p><p>P|no site</p></div>)h");
  // The caller's user data is cloned, never written to.
  options_.tidy = false;
  // Without tidy the block's own qm-apply attributes stay, and the source element follows the
  // rendered block instead of being removed.
  std::string untidy = Body(t_.Output("default", "{}", options_));
  EXPECT_EQ(
      untidy,
      R"h(<div class="wide" title="Hi">Hi<p qm-apply="">Body</p><p qm-apply="">P|no site</p></div>)h"
      R"h(<my-card qm-block="" title="Hi" class="wide">Body</my-card>)h");
}

TEST_F(Block, ImplicitApplyIsTakenAwayAgainAndOwnApplyKept) {
  // The root has no qm-apply, yet its variable must be rendered and no qm-apply may show up in the
  // output. The qm-with binding turns the caller's v="1" into the text 1.
  t_.Write("blocks/x-a.html", R"h(<b qm-with="${ block.v } as v">${ v }</b>)h");
  t_.Write("layouts/own.html", R"h(<html><body><x-a qm-block v="1"></x-a></body></html>)h");
  options_.tidy = false;
  EXPECT_EQ(Body(t_.Output("own", "{}", options_)),
            R"h(<b v="1">1</b><x-a qm-block="" v="1"></x-a>)h");
}

TEST_F(Block, OnlyInFullPages) {
  // In a fragment the element passes through untouched, attribute included, and no error is
  // raised.
  auto out = t_.RenderFragment(R"h(<div><my-card qm-block title="Hi"></my-card></div>)h");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, R"h(<div><my-card qm-block="" title="Hi"></my-card></div>)h");
}

TEST_F(Block, Errors) {
  t_.Write("layouts/missing.html", "<html><body><no-block qm-block></no-block></body></html>");
  auto missing = t_.Render("missing", "{}", options_);
  ASSERT_FALSE(missing.ok());
  // The tag name gives the path blocks/no-block.html. The position 1:13 is that of the element,
  // since "<html><body>" fills the first 12 columns.
  EXPECT_EQ(missing.error().message(), "qm-include fragment error\nopen " +
                                           t_.dir().Join("blocks/no-block.html") +
                                           ": file does not exist\n"
                                           "  in layouts/missing.html:1:13 <no-block qm-block>");
  EXPECT_TRUE(missing.error().Is(ErrIncludeFragment()));

  auto no_theme = t_.Render("default", "{}", {.with_theme = false});
  ASSERT_FALSE(no_theme.ok());
  EXPECT_EQ(no_theme.error().message(),
            "qm-block: cannot render block \"my-card\" without a theme\n"
            "  in layouts/default.html:1:13 <my-card qm-block title=\"Hi\" class=\"wide\">");
}

}  // namespace
}  // namespace quolm::templates::directives
