/*
 * Checks that meta elements named "layout:<key>" become values under "layout" that the page can
 * read. The first test renders a whole page from a theme; the second calls the directive directly
 * on one meta element, to see which map it writes to.
 */
#include <gtest/gtest.h>

#include "templates/directives/directives.h"
#include "templates/directives/theme_render.h"

namespace quolm::templates::directives {
namespace {

using testing::ThemeRender;

TEST(LayoutData, HeadMetaValuesReachTheWholePage) {
  ThemeRender t;
  // A theme file at this path takes the place of the built-in one. Being empty, it adds nothing to
  // the head, so the whole page can be compared.
  t.Write("fragments/builtin/head_start.html", "");
  t.Write("layouts/default.html",
          R"h(<html><head><meta name="layout:title" content="Home">)h"
          R"h(<meta name="layout:nav.active" content="blog"><meta name="layout:" content="x">)h"
          R"h(<meta name="layout:empty"></head>)h"
          R"h(<body><h1 qm-apply>${ layout.title }</h1><p qm-apply>${ layout.nav.active }</p>)h"
          R"h(<p qm-apply>[${ layout.empty, 'blank' }]</p></body></html>)h");
  // "nav.active" is read back as a nested key, a bare "layout:" causes no error, and the meta
  // without content falls through to 'blank'. The meta elements stay in the page.
  EXPECT_EQ(t.Output("default", R"({"layout":{"from":"data file"}})"),
            R"h(<html><head><meta name="layout:title" content="Home">)h"
            R"h(<meta name="layout:nav.active" content="blog"><meta name="layout:" content="x">)h"
            R"h(<meta name="layout:empty"></head>)h"
            R"h(<body><h1>Home</h1><p>blog</p><p>[blank]</p></body></html>)h");
}

TEST(LayoutData, WritesIntoItsOwnCopyOfTheCallersMap) {
  auto arena = document::Arena::Create();
  Node* meta = arena->NewElement("meta");
  meta->mutable_attributes() = {{"", "name", "layout:a.b"}, {"", "content", "new"}};
  data::TemplateData shared = data::TemplateData::New();
  ASSERT_TRUE(shared.Set("a.b", data::Value("old")).ok());
  data::TemplateData data = data::TemplateData::New();
  data.Put("layout", shared);
  data::TemplateData user;
  Document doc;
  std::ostringstream w;
  ASSERT_TRUE(LayoutDataDirective().Process(doc, meta, data, user, w).ok());
  EXPECT_EQ(data::ToText(data.Get("layout.a.b")), "new");
  // The old value must survive here, since renders running in parallel may hold the same nested
  // map.
  EXPECT_EQ(data::ToText(shared.Get("a.b")), "old");

  // Anything but a map under "layout" is replaced.
  data.Put("layout", data::Value("text"));
  ASSERT_TRUE(LayoutDataDirective().Process(doc, meta, data, user, w).ok());
  EXPECT_EQ(data::ToText(data.Get("layout")), "map[a:map[b:new]]");
}

}  // namespace
}  // namespace quolm::templates::directives
