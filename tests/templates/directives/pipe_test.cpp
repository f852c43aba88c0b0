/*
 * Exercises qm-pipe, which gathers what a selector matches elsewhere in the page into the element
 * that carries the attribute. Most tests go through RenderPage, which parses a page, runs Process
 * on it without a theme and cuts out the built-in head markup. Its result carries either an error
 * or the HTML, so the error is checked first. The fragment test and the parallel test build their
 * documents themselves, because they need a different root or a shared layout.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/json.h"
#include "document/parse.h"
#include "templates/directives/directive.h"

namespace quolm::templates::directives {
namespace {

// On failure html is empty; on success error is unset.
struct Rendered {
  base::Error error;
  std::string html;
};

// The built-in head markup that every full page gets is not what these tests look at.
std::string WithoutBuiltinHead(std::string html) {
  const std::string begin = "<!-- begin fragments/builtin/head_start.html -->";
  const std::string end = "<!-- end fragments/builtin/head_start.html -->";
  size_t b = html.find(begin);
  size_t e = html.find(end);
  // Without both markers there is nothing to cut, and the input is returned as it is.
  if (b == std::string::npos || e == std::string::npos) return html;
  e += end.size();
  // The one newline after the end marker belongs to the block; left in, it would show up in the
  // head of each expected page.
  if (e < html.size() && html[e] == '\n') ++e;
  return html.erase(b, e - b);
}

// Renders with empty page data. ParseDocument completes the page, so input that starts at body
// still comes out with html and head elements.
Rendered RenderPage(const std::string& html, bool tidy = false) {
  auto tree = document::ParseDocument(html);
  EXPECT_TRUE(tree.ok());
  Document doc;
  // The nodes belong to the tree's arena, so the document needs the arena along with the root.
  doc.arena = tree->arena;
  doc.layout = tree->root;
  doc.tidy_mode = tidy;
  data::TemplateData data = data::TemplateData::New();
  data::TemplateData user;
  std::ostringstream w;
  auto out = Process(doc, data, user, &w);
  if (!out.ok()) return {out.error(), ""};
  return {base::Error(), WithoutBuiltinHead(*out)};
}

// Text is joined in document order and equal text is taken once: the sources a, b, a give "ab",
// yet all three are removed. The piping style matches its own selector but is not a source. Its
// attribute stays because tidy mode is off.
TEST(PipeDirective, CollectsStyleTextOnceAndRemovesTheSources) {
  Rendered r = RenderPage(
      R"(<html><head><style qm-pipe='from "style" as css'></style></head><body>)"
      R"(<style>p > a { x: 1 }</style><p>t</p><style>b{}</style><style>p > a { x: 1 }</style>)"
      R"(</body></html>)");
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(
      r.html,
      R"(<html><head><style qm-pipe="from &quot;style&quot; as css">p > a { x: 1 }b{}</style>)"
      R"(</head><body><p>t</p></body></html>)");
}

TEST(PipeDirective, TypesAndTidyMode) {
  struct Case {
    std::string name;
    std::string html;
    bool tidy;
    std::string want;
  };
  // Without "as", whole elements move. With "text", the inner markup is taken as text, so "&amp;"
  // is decoded to "&" and "<b>" is kept as characters; writing the page then escapes both once. In
  // the shared deduper case the second selector names b again, but x still appears once.
  const Case cases[] = {
      {"elements move to the end, duplicates vanish, tidy drops the attribute",
       R"(<body><div id="t" qm-pipe='from ".c"'><i>first</i></div><p class="c">1</p>)"
       R"(<span><p class="c">2</p></span><p class="c">1</p></body>)",
       true,
       R"(<html><head></head><body><div id="t"><i>first</i><p class="c">1</p><p class="c">2</p>)"
       R"(</div><span></span></body></html>)"},
      {"text type decodes escaped markup",
       R"(<body><div qm-pipe='from "p" as "text"'></div><p>a &amp; <b>b</b></p></body>)", true,
       R"(<html><head></head><body><div>a &amp; &lt;b&gt;b&lt;/b&gt;</div></body></html>)"},
      {"script text is kept byte for byte",
       R"(<body><script qm-pipe='from "script.part" as js'></script>)"
       R"(<script class="part">var u = "?a=1&amp;b=2" && x < y;</script></body>)",
       true,
       R"(<html><head></head><body><script>var u = "?a=1&amp;b=2" && x < y;</script></body></html>)"},
      {"several pipe attributes share one deduper",
       R"(<body><div data-qm-pipe='from "b"' qm-pipe='from "i, b"'></div><b>x</b><i>y</i></body>)",
       true, R"(<html><head></head><body><div><b>x</b><i>y</i></div></body></html>)"},
      // A match that holds the piping element cannot move into it.
      {"ancestors and the element itself are skipped",
       R"(<body><section><div qm-pipe='from "body, section, div, p"'></div></section><p>x</p></body>)",
       true, R"(<html><head></head><body><section><div><p>x</p></div></section></body></html>)"},
  };
  for (const Case& c : cases) {
    Rendered r = RenderPage(c.html, c.tidy);
    ASSERT_TRUE(r.error.ok()) << c.name << ": " << r.error.message();
    EXPECT_EQ(r.html, c.want) << c.name;
  }
}

// The same kind of markup that pipes in a full page stays as written here, attribute and source
// included.
TEST(PipeDirective, DoesNothingInFragments) {
  auto arena = document::Arena::Create();
  document::Node* root = arena->NewFragment();
  auto nodes =
      document::ParseFragment(R"(<div qm-pipe='from "p"'></div><p>x</p>)", nullptr, *arena);
  ASSERT_TRUE(nodes.ok());
  // ParseFragment returns loose top-level nodes; they need a common root before Process can take
  // them as a layout.
  for (document::Node* n : *nodes) root->AppendChild(n);
  Document doc;
  doc.arena = arena;
  doc.layout = root;
  data::TemplateData data = data::TemplateData::New(), user;
  std::ostringstream w;
  auto out = Process(doc, data, user, &w);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, R"(<div qm-pipe="from &quot;p&quot;"></div><p>x</p>)");
}

TEST(PipeDirective, Errors) {
  // The usage hint shared by the syntax errors. The attribute value follows as a quoted string
  // with its inner quotes escaped, so from "" is reported as "from \"\"".
  const std::string expected =
      "(expected 'from \"<selector>\"' or 'from \"<selector>\" as <type>'; got: ";
  struct Case {
    std::string value;
    std::string cause;
  };
  // A value has two tokens or four: three is a syntax error and five exceeds the maximum. The last
  // cause stops after the colon, where the details of the selector error follow.
  const Case cases[] = {
      {"from style", "qm-pipe: selector must be a quoted string " + expected + "\"from style\")"},
      {"from \"\"", "qm-pipe: selector must be a quoted string " + expected + "\"from \\\"\\\"\")"},
      {"to \"x\"", "qm-pipe: missing \"from\" keyword " + expected + "\"to \\\"x\\\"\")"},
      {"from", "qm-pipe: syntax error " + expected + "\"from\")"},
      {"from \"x\" as", "qm-pipe: syntax error " + expected + "\"from \\\"x\\\" as\")"},
      {"from \"x\" as xml",
       "qm-pipe: unsupported pipe type (got \"xml\" expected element, text, css, js, or "
       "javascript)"},
      {"from \"x\" to css",
       "qm-pipe: invalid type expression (got 'to css', expected 'as <type>')"},
      {"from \"x\" as css js", "expression exceeds maximum of 4 tokens"},
      {"from \"p[\"", "qm-pipe: invalid selector \"p[\": "},
  };
  for (const Case& c : cases) {
    std::string attr = c.value;
    // Single quotes around the attribute let the double quotes in the value through the parser.
    Rendered r = RenderPage("<body><div qm-pipe='" + attr + "'></div></body>");
    ASSERT_FALSE(r.error.ok()) << c.value;
    const std::string& msg = r.error.message();
    // The message opens with the element and ends with the cause. The attribute value between the
    // two checked parts is left uncompared.
    EXPECT_TRUE(msg.starts_with("error parsing \"qm-pipe\" directive;\n<div qm-pipe=\"")) << msg;
    EXPECT_NE(msg.find("\"></div>\n" + c.cause), std::string::npos) << msg;
  }
}

// Pages render in parallel from one parsed layout and one data tree; each render clones the
// layout and must leave the shared parts untouched.
TEST(PipeDirective, ParallelRendersShareLayoutAndData) {
  auto shared = document::ParseDocument(
      R"(<html><head><style qm-pipe='from "style" as css'></style></head><body>)"
      R"(<div qm-base="href on ${ site.base_url }" qm-debug="${ site }"><a href="a">x</a></div>)"
      R"(<style>p{}</style><style>p{}</style></body></html>)");
  ASSERT_TRUE(shared.ok());
  auto data = data::UnmarshalJSON(R"({"site": {"base_url": "https://ex.com/s"}})");
  ASSERT_TRUE(data.ok());
  const std::string want =
      R"(<html><head><style qm-pipe="from &quot;style&quot; as css">p{}</style></head><body>)"
      R"(<div><a href="https://ex.com/s/a">x</a></div></body></html>)";
  // Sized before the threads start, so each one writes its own slot and the vector never moves.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        Document doc;
        // The clone gets its nodes from an arena of this render, so nothing is allocated in the
        // shared one.
        doc.arena = document::Arena::Create();
        doc.layout = doc.arena->Clone(*shared->root);
        data::TemplateData user;
        std::ostringstream w;
        auto out = Process(doc, *data, user, &w);
        results[t] = out.ok() ? WithoutBuiltinHead(*out) : out.error().message();
        // Stops at the first wrong render, so that a later good one cannot overwrite its output or
        // error message.
        if (results[t] != want) return;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& r : results) EXPECT_EQ(r, want);
}

}  // namespace
}  // namespace quolm::templates::directives
