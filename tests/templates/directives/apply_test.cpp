#include <gtest/gtest.h>

#include "templates/directives/apply_render.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {
namespace {

using testing::Output;
using testing::Render;
using testing::RenderOptions;

constexpr std::string_view kData = R"h({
  "tag": "go", "color": "red", "markup": "<b>x</b>", "summary": "Some **bold** text",
  "page": {"title": "Hello", "author": {"name": "Ada"}}
})h";

TEST(Apply, RendersAttributesCssAndText) {
  struct Case {
    std::string html, want;
  };
  const Case cases[] = {
      {R"h(<a qm-apply href="/tags/${ tag }/">${ tag }</a>)h",
       R"h(<a qm-apply="" href="/tags/go/">go</a>)h"},
      // Without the attribute nothing is rendered.
      {R"h(<a href="/tags/${ tag }/">${ tag }</a>)h",
       R"h(<a href="/tags/${ tag }/">${ tag }</a>)h"},
      // A binding alone applies the element; the binding attribute is always removed.
      {R"h(<p qm-with="${ page.author } as a" title="${ a.name }">${ a.name }</p>)h",
       R"h(<p title="Ada">Ada</p>)h"},
      {R"h(<p data-qm-with="${ page.title } as t" data-qm-with="${ t } as u">${ u }</p>)h",
       R"h(<p>Hello</p>)h"},
      // style attributes use the CSS syntax, every other attribute the default one.
      {R"h(<p qm-apply style="color: --qm-var('color'); x: ${ tag }" title="${ color } --qm-var('tag')"></p>)h",
       R"h(<p qm-apply="" style="color: red; x: ${ tag }" title="red --qm-var('tag')"></p>)h"},
      {R"h(<style qm-apply>p { color: --qm-var('color') } /* ${ tag } */</style>)h",
       R"h(<style qm-apply="">p { color: red } /* ${ tag } */</style>)h"},
      // Markup in a value becomes markup in element text, stays characters in attributes.
      {R"h(<p qm-apply title="${ markup }">${ markup }</p>)h",
       R"h(<p qm-apply="" title="<b>x</b>"><b>x</b></p>)h"},
      {R"h(<p qm-apply>${ text(markup) }!</p>)h", R"h(<p qm-apply="">&lt;b&gt;x&lt;/b&gt;!</p>)h"},
      {R"h(<div qm-apply>${ markdown(summary) }</div>)h",
       "<div qm-apply=\"\"><p>Some <strong>bold</strong> text</p>\n</div>"},
      // Child elements carry their own apply.
      {R"h(<div qm-apply>${ tag }<span>${ tag }</span>${ color }</div>)h",
       R"h(<div qm-apply="">go<span>${ tag }</span>red</div>)h"},
      // qm-attrs values are typed expressions of their own directive (missing: no change).
      {R"h(<p qm-apply qm-attrs="${ nothing }">x</p>)h",
       R"h(<p qm-apply="" qm-attrs="${ nothing }">x</p>)h"},
      // Other directives' attributes still present are rendered like any attribute.
      {R"h(<p qm-if="${ tag }" qm-apply>x</p>)h", R"h(<p qm-if="go" qm-apply="">x</p>)h"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Output(tc.html, kData), tc.want) << tc.html;
}

TEST(Apply, TidyAndStrictModes) {
  RenderOptions tidy{.tidy = true};
  EXPECT_EQ(Output(R"h(<p qm-apply data-qm-with="${ page } as p" title="${ p.title }">x</p>)h",
                   kData, tidy),
            R"h(<p title="Hello">x</p>)h");
  RenderOptions strict{.strict = true};
  EXPECT_EQ(Output(R"h(<p qm-apply>${ tag }</p><p data-qm-apply>${ tag }</p>)h", kData, strict),
            R"h(<p qm-apply="">${ tag }</p><p data-qm-apply="">go</p>)h");
}

TEST(Apply, PluginFunctionsEverywhere) {
  auto plugins = std::make_shared<variable::FuncMap>();
  (*plugins)["shout"] = [](std::span<const data::Value> args) -> base::Result<data::Value> {
    return data::Value(args[0].AsString() + "!");
  };
  RenderOptions options{.plugins = plugins};
  EXPECT_EQ(
      Output(
          R"h(<p qm-apply title="${ shout(tag) }" style="x: --qm-var('shout(color)')">${ shout(tag) }</p>)h",
          kData, options),
      R"h(<p qm-apply="" title="go!" style="x: red!">go!</p>)h");
}

TEST(Apply, Errors) {
  struct Case {
    std::string html, error;
  };
  const Case cases[] = {
      {R"h(<a qm-apply href="${ missing }">x</a>)h",
       "failed rendering variables in attribute \"href\":\n<a qm-apply=\"\" "
       "href=\"${ missing }\">x</a>\na template variable in ${ missing } didn't return a value"},
      {R"h(<p qm-apply>a ${ missing }</p>)h",
       "failed rendering variables in element text content:\n<p qm-apply=\"\">a ${ missing "
       "}</p>\na template variable in a ${ missing } didn't return a value"},
      {R"h(<style qm-apply>p { color: --qm-var('missing') }</style>)h",
       "failed rendering variables in <style> text content:\n<style qm-apply=\"\">p { color: "
       "--qm-var('missing') }</style>\na template variable in p { color: --qm-var('missing') } "
       "didn't return a value"},
      {R"h(<p qm-apply title="${ text(tag) }"></p>)h",
       "failed rendering variables in attribute \"title\":\n<p qm-apply=\"\" title=\"${ "
       "text(tag) }\"></p>\ninvalid variable: function \"text\" not registered"},
      {R"h(<p qm-with="${ tag } as each"></p>)h",
       "qm-apply: invalid qm-with directive modifier;\n<p qm-with=\"${ tag } as each\"></p>\n"
       "invalid \"qm-with\" modifier: qm-with: invalid binding \"each\""},
  };
  for (const auto& tc : cases) EXPECT_EQ(Output(tc.html, kData), "error: " + tc.error);

  auto missing = Render(R"h(<a qm-apply href="${ missing }">x</a>)h", kData);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(variable::ErrMissingValue()));
}

// A false condition hides an element without tidy mode, so apply still renders it, and its
// own missing variable fails the render; in tidy mode the element is gone first.
// Without tidy mode a failed condition hides its element and stays on it; the condition's
// absent variable is why the element is hidden, so it must not fail the render. Other
// attributes are still rendered and still fail.
TEST(Apply, HiddenElementsAreStillRenderedWithoutTidyMode) {
  const std::string html = R"h(<p qm-if="${ missing }" qm-apply>x</p>)h";
  EXPECT_EQ(Output(html, kData), R"h(<p qm-if="${ missing }" qm-apply="" hidden="true">x</p>)h");
  EXPECT_EQ(Output(html, kData, {.tidy = true}), "");
  const std::string other = R"h(<p qm-if="${ missing }" title="${ missing }" qm-apply>x</p>)h";
  EXPECT_EQ(Output(other, kData).substr(0, 47), "error: failed rendering variables in attribute ");
}

}  // namespace
}  // namespace quolm::templates::directives
