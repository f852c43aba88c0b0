/*
 * Runs the directive processor on small fragments and checks both of its outputs: the returned
 * markup, and the text that qm-debug writes to a separate stream. RenderFragment builds the
 * document, passes a string stream to Process and returns error, markup and stream text together.
 * The tests can therefore also see what was written when processing failed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "data/json.h"
#include "document/parse.h"
#include "templates/directives/directive.h"

namespace quolm::templates::directives {
namespace {

// On failure html is empty, but diagnostics still holds whatever reached the stream. On success
// error is a default Error, which counts as ok.
struct Debugged {
  base::Error error;
  std::string html;
  std::string diagnostics;
};

Debugged RenderFragment(const std::string& html, data::TemplateData data) {
  auto arena = document::Arena::Create();
  document::Node* root = arena->NewFragment();
  auto nodes = document::ParseFragment(html, nullptr, *arena);
  EXPECT_TRUE(nodes.ok());
  for (document::Node* n : *nodes) root->AppendChild(n);
  Document doc;
  // The nodes under root live in this arena, so the document is given the same one.
  doc.arena = arena;
  doc.layout = root;
  data::TemplateData user;
  std::ostringstream w;
  auto out = Process(doc, data, user, &w);
  if (!out.ok()) return {out.error(), "", w.str()};
  return {base::Error(), *out, w.str()};
}

data::TemplateData Json(std::string_view json) {
  auto d = data::UnmarshalJSON(json);
  EXPECT_TRUE(d.ok()) << d.error().message();
  return *d;
}

TEST(DebugDirective, WritesVariablesAndElementsInAttributeOrder) {
  // The first element has both attribute forms, with "element" standing first, and the second one
  // asks for a variable that does not exist.
  Debugged d = RenderFragment(
      R"(<p class="x" data-qm-debug="element" qm-debug="${ page }">t</p><i qm-debug="${ none }"></i>)",
      Json(R"({"page": {"title": "Hi <b>", "n": 2, "tags": ["a"]}})"));
  ASSERT_TRUE(d.error.ok()) << d.error.message();
  EXPECT_EQ(d.html, R"(<p class="x">t</p><i></i>)");
  // Both attributes of one element share a block, in the order they are written. The element is
  // printed with its debug attributes still on it, although the returned markup has lost them. Map
  // keys come out sorted, angle brackets are escaped, and the missing variable prints null instead
  // of failing.
  EXPECT_EQ(d.diagnostics,
            "\n===== qm-debug =====\n"
            "<p class=\"x\" data-qm-debug=\"element\" qm-debug=\"${ page }\">t</p>\n"
            "${ page }:\n{\n\t\"n\": 2,\n\t\"tags\": [\n\t\t\"a\"\n\t],\n\t\"title\": \"Hi "
            "\\u003cb\\u003e\"\n}\n"
            "====================\n\n"
            "\n===== qm-debug =====\n"
            "${ none }:\nnull\n"
            "====================\n\n");
}

TEST(DebugDirective, ErrorsWriteNothing) {
  data::TemplateData nan = data::TemplateData::New();
  // JSON has no form for NaN, so this value passes parsing and lookup but fails when it is
  // encoded.
  nan.Put("n", data::Value(std::nan("")));
  struct Case {
    std::string html;
    data::TemplateData data;
    std::string want_prefix;
    std::string want_cause;
  };
  const std::string kRequires =
      "qm-debug requires exactly one 'element' operator or ${ ... } variable";
  // The last case begins with a valid "element" and fails only at its second attribute. Since
  // nothing at all may be written, the text must be held back until the whole element has
  // succeeded.
  const Case cases[] = {
      {R"(<p qm-debug=""></p>)", data::TemplateData::New(),
       "error parsing \"qm-debug\" directive;\n<p qm-debug=\"\"></p>\n", kRequires},
      {R"(<p qm-debug="page"></p>)", data::TemplateData::New(),
       "error parsing \"qm-debug\" directive;\n", kRequires},
      {R"(<p qm-debug="element ${ a }"></p>)", data::TemplateData::New(),
       "error parsing \"qm-debug\" directive;\n", "expression exceeds maximum of 1 tokens"},
      {R"(<p qm-debug="element" data-qm-debug="${ n }"></p>)", nan,
       "error encoding \"data-qm-debug\" directive;\n", ""},
  };
  for (const Case& c : cases) {
    Debugged d = RenderFragment(c.html, c.data);
    ASSERT_FALSE(d.error.ok()) << c.html;
    // Only the beginning and the end are compared, so most cases can leave out the markup that
    // stands between them.
    EXPECT_TRUE(d.error.message().starts_with(c.want_prefix)) << d.error.message();
    EXPECT_TRUE(d.error.message().ends_with(c.want_cause)) << d.error.message();
    EXPECT_EQ(d.diagnostics, "") << c.html;
  }
}

}  // namespace
}  // namespace quolm::templates::directives
