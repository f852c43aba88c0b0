/*
 * Checks how qm-base rewrites relative attribute values against a base URL taken from template
 * data. The table tests send a page through the whole Process pipeline with RenderBody and compare
 * the body's HTML or the error text, using a fresh document for each case. The last test calls
 * ResolveBasedAttributes directly on a parsed tree instead, so that iteration elements are still
 * there to be inspected, and it reuses that tree for a second pass in strict mode.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/url.h"
#include "data/json.h"
#include "document/match.h"
#include "document/parse.h"
#include "document/serialize.h"
#include "templates/directives/base_attributes.h"
#include "templates/directives/directive.h"

namespace quolm::templates::directives {
namespace {

// After a failed render `body` is empty and `error` is set; after a successful one `error` is
// default-constructed, which the tests read as ok.
struct Rendered {
  base::Error error;
  std::string body;
};

// Renders a full page whose body is `body` and returns the rendered body's inner HTML.
Rendered RenderBody(const std::string& body, std::string_view json) {
  auto tree =
      document::ParseDocument("<!DOCTYPE html><html><head></head><body>" + body + "</body></html>");
  // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
  // function that returns a result.
  EXPECT_TRUE(tree.ok());
  Document doc;
  doc.arena = tree->arena;
  doc.layout = tree->root;
  auto data = data::UnmarshalJSON(json);
  EXPECT_TRUE(data.ok()) << data.error().message();
  data::TemplateData user;
  std::ostringstream w;
  auto html = Process(doc, *data, user, &w);
  if (!html.ok()) return {html.error(), ""};
  const std::string& s = *html;
  // The 6 is the length of "<body>", so the slice starts just after the opening tag and ends at
  // the last closing one.
  size_t b = s.find("<body>") + 6;
  return {base::Error(), s.substr(b, s.rfind("</body>") - b)};
}

TEST(BaseDirective, RewritesRelativeValuesOnly) {
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"img/a.png", "https://ex.com/site/img/a.png"},
      {"../up.png", "https://ex.com/up.png"},
      {"./x/../y", "https://ex.com/site/y"},
      // The whole value is a path: query and fragment marks survive as written.
      {"a b.png?x=1#f", "https://ex.com/site/a b.png?x=1#f"},
      {"a%20b.png", "https://ex.com/site/a%20b.png"},
      {"", "https://ex.com/site/"},
      {"/rooted", "/rooted"},
      {"//cdn.ex.org/x.js", "//cdn.ex.org/x.js"},
      {"https://other.org/y", "https://other.org/y"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      // Any URL with a scheme is absolute, not a path below the base.
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"tel:+123", "tel:+123"},
  };
  for (const Case& c : cases) {
    Rendered r = RenderBody(
        R"(<div qm-base="href on ${ site.base_url }"><a href=")" + c.value + R"(">x</a></div>)",
        R"({"site": {"base_url": "https://ex.com/site"}})");
    ASSERT_TRUE(r.error.ok()) << c.value << ": " << r.error.message();
    // The bare <div> in the expected text also checks that the directive is removed after use.
    EXPECT_EQ(r.body, "<div><a href=\"" + c.want + "\">x</a></div>") << c.value;
  }
}

TEST(BaseDirective, ScopeTargetsAndBaseForms) {
  struct Case {
    std::string name;
    std::string body;
    std::string json;
    std::string want;
  };
  // The two spellings of the directive let one element use separate targets. In the nested case
  // the inner link must carry only the inner base. In the last case "%zz" does not parse, and
  // `src` stays "y" although its own base is valid: one bad base leaves both values alone, while
  // both directives still disappear.
  const Case cases[] = {
      {"element itself and several targets",
       R"(<img src="a.png" href="h" qm-base="src on ${ b }" data-qm-base="href on ${ b }">)",
       R"({"b": "https://ex.com/s/"})",
       R"(<img src="https://ex.com/s/a.png" href="https://ex.com/s/h">)"},
      {"base ending in index.html resolves against its directory",
       R"(<a href="b.html" qm-base="href on ${ b }">x</a>)",
       R"({"b": "https://ex.com/docs/index.html"})",
       R"(<a href="https://ex.com/docs/b.html">x</a>)"},
      {"a nested base rewrites its own subtree",
       R"(<div qm-base="href on ${ b }"><a href="1"></a><p qm-base="href on ${ c }"><a href="2"></a></p></div>)",
       R"({"b": "https://one.org/", "c": "https://two.org/t"})",
       R"(<div><a href="https://one.org/1"></a><p><a href="https://two.org/t/2"></a></p></div>)"},
      {"unparseable base leaves values but drops the directive",
       R"(<a href="x" src="y" qm-base="href on ${ b }" qm-base="src on ${ c }"></a>)",
       R"({"b": "%zz", "c": "https://ex.com/"})", R"(<a href="x" src="y"></a>)"},
  };
  for (const Case& c : cases) {
    Rendered r = RenderBody(c.body, c.json);
    ASSERT_TRUE(r.error.ok()) << c.name << ": " << r.error.message();
    EXPECT_EQ(r.body, c.want) << c.name;
  }
}

TEST(BaseDirective, Errors) {
  const std::string invalid_prefix =
      "invalid \"qm-base\" directive (expected \"<attribute> on ${ ... }\", got ";
  struct Case {
    std::string attrs;
    std::string want;
  };
  // The first five break the form in one way each: no "on", a base that is not a variable, a
  // quoted target, a target with a semicolon, and trailing text. The last shows that targets are
  // compared without regard to case, so "SRC" repeats "src", and the message quotes the second
  // spelling.
  const Case cases[] = {
      {R"(qm-base="href ${ b }")",
       invalid_prefix + "\"href ${ b }\")\n<p qm-base=\"href ${ b }\"></p>"},
      {R"(qm-base="href on b")", invalid_prefix + "\"href on b\")\n<p qm-base=\"href on b\"></p>"},
      {R"(qm-base="'href' on ${ b }")",
       invalid_prefix + "\"'href' on ${ b }\")\n<p qm-base=\"'href' on ${ b }\"></p>"},
      {R"(qm-base="a;b on ${ b }")",
       invalid_prefix + "\"a;b on ${ b }\")\n<p qm-base=\"a;b on ${ b }\"></p>"},
      {R"(qm-base="href on ${ b } x")",
       invalid_prefix + "\"href on ${ b } x\")\n<p qm-base=\"href on ${ b } x\"></p>"},
      {R"(qm-base="src on ${ b }" qm-base="SRC on ${ b }")",
       "invalid \"qm-base\" directive on <p qm-base=\"src on ${ b }\" qm-base=\"SRC on ${ b "
       "}\"></p>: "
       "duplicate target attribute \"SRC\""},
  };
  for (const Case& c : cases) {
    Rendered r = RenderBody("<p " + c.attrs + "></p>", R"({"b": "https://ex.com/"})");
    EXPECT_EQ(r.error.message(), c.want) << c.attrs;
  }
  Rendered missing = RenderBody(R"(<p qm-base="href on ${ nope }"></p>)", "{}");
  // Only the start is compared, because the text of the underlying cause follows it.
  EXPECT_TRUE(
      missing.error.message().starts_with("failed rendering variables in \"qm-base\" "
                                          "directive:\n<p qm-base=\"href on ${ nope }\"></p>\n"))
      << missing.error.message();
}

// Iteration elements are left for the nested documents that render each item.
TEST(BaseDirective, ResolveSkipsIterationElements) {
  // Three relative links: a plain one, one inside a list marked with qm-each, and one on an
  // element that itself carries data-qm-each. Only the first may change in the default mode.
  auto tree = document::ParseDocument(
      R"(<div id="r"><a href="1"></a><ul qm-each="i in ${ x }"><li href="2"></li></ul>)"
      R"(<b data-qm-each="i in ${ x }" href="3"></b></div>)");
  ASSERT_TRUE(tree.ok());
  Document doc;
  doc.arena = tree->arena;
  doc.layout = tree->root;
  auto base = base::Url::Parse("https://ex.com/");
  ASSERT_TRUE(base.ok());
  document::Node* root = document::QueryRoot(doc.layout, {"#r"}).at(0);
  std::ostringstream w;
  // Process is not involved, so nothing expands the iteration elements and their attributes appear
  // unchanged in the expected HTML.
  ASSERT_TRUE(ResolveBasedAttributes(doc, root, "href", *base, w).ok());
  EXPECT_EQ(
      document::HTML(*root),
      R"(<div id="r"><a href="https://ex.com/1"></a><ul qm-each="i in ${ x }"><li href="2"></li></ul>)"
      R"(<b data-qm-each="i in ${ x }" href="3"></b></div>)");

  // In strict mode only the data- form marks an iteration element.
  doc.strict_mode = true;
  ASSERT_TRUE(ResolveBasedAttributes(doc, root, "href", *base, w).ok());
  EXPECT_NE(document::HTML(*root).find(R"(<li href="https://ex.com/2">)"), std::string::npos);
}

}  // namespace
}  // namespace quolm::templates::directives
