/*
 * Renders elements with qm-each and compares the copies made for the items, together with the
 * template element they come from. The tests cover the offset and limit window, the each map with
 * its counters, values that are not lists, other directives on or inside the template, and errors.
 * The final two tests guard the limit on nesting and the rule that rendering leaves the caller's
 * data unchanged.
 */
#include <gtest/gtest.h>

#include <thread>

#include "templates/directives/apply_render.h"

namespace quolm::templates::directives {
namespace {

using testing::Output;

// The five letters let a window start, end or lie outside the list, and the rows of grid differ in
// length so that outer and inner counters cannot be mixed up unnoticed.
constexpr std::string_view kData = R"h({
  "posts": [{"title": "A", "featured": true}, {"title": "B", "featured": false}, {"title": "C", "featured": true}],
  "letters": ["a", "b", "c", "d", "e"],
  "grid": [["a", "b"], ["c"]],
  "text": "s", "map": {"k": "v"}, "nul": null, "empty": []
})h";

TEST(Each, RendersOneCopyPerItemBeforeTheHiddenTemplate) {
  EXPECT_EQ(Output(R"h(<ul><li qm-each="post in ${ posts }">${ post.title }</li></ul>)h", kData),
            R"h(<ul><li>A</li><li>B</li><li>C</li>)h"
            R"h(<li qm-each="post in ${ posts }" hidden="true">${ post.title }</li></ul>)h");
  // The limit stops after two of the three posts. Tidy removes the template and the directive
  // attributes, while an ordinary class is copied to each item.
  EXPECT_EQ(
      Output(
          R"h(<ul><li data-qm-each="post in ${ posts }" qm-limit="2" class="c">${ post.title }</li></ul>)h",
          kData, {.tidy = true}),
      R"h(<ul><li class="c">A</li><li class="c">B</li></ul>)h");
}

TEST(Each, WindowAndEachMap) {
  struct Case {
    std::string attributes, want;
  };
  // Each entry reads index/count/total and the letter. Index counts from 1 over the whole list,
  // count is the number of items in the window, and total is the full length: offset 1 with limit
  // 2 gives b as 2/2/5 and c as 3/2/5. An offset at or past the end gives nothing. A negative or
  // non-numeric offset counts as none, as does a limit of zero or less, and a limit of 9 is cut to
  // the five items.
  const Case cases[] = {
      {R"h(qm-offset="1" qm-limit="2")h", "[2/2/5 b][3/2/5 c]"},
      {R"h(qm-offset="5")h", ""},
      {R"h(qm-offset="9")h", ""},
      {R"h(qm-offset="-1" qm-limit="0")h", "[1/5/5 a][2/5/5 b][3/5/5 c][4/5/5 d][5/5/5 e]"},
      {R"h(qm-offset="3" qm-limit="-2")h", "[4/2/5 d][5/2/5 e]"},
      {R"h(qm-offset="3px" qm-limit="9")h", "[1/5/5 a][2/5/5 b][3/5/5 c][4/5/5 d][5/5/5 e]"},
      {R"h(data-qm-offset="4")h", "[5/1/5 e]"},
  };
  for (const auto& tc : cases) {
    std::string html = "<i qm-each=\"l in ${ letters }\" " + tc.attributes +
                       ">[${ each.index }/${ each.count }/${ each.total } ${ l }]</i>";
    std::string out = Output(html, kData, {.tidy = true});
    std::string text;
    // Collects the text of each copy; the step of 3 is the length of "<i>" and moves the search
    // past the tag just found. Tidy has removed the template, so its unrendered text is not picked
    // up.
    for (size_t i = 0; (i = out.find("<i>", i)) != std::string::npos; i += 3) {
      text += out.substr(i + 3, out.find("</i>", i) - i - 3);
    }
    EXPECT_EQ(text, tc.want) << tc.attributes << ": " << out;
  }
}

TEST(Each, ValuesOfOtherKinds) {
  struct Case {
    std::string variable, want;
  };
  const Case cases[] = {
      {"${ missing }", ""},      {"${ nul }", ""},         {"${ empty }", ""},
      {"${ text }", "<b>s</b>"}, {"${ map }", "<b>v</b>"}, {"${ map.keys() }", "<b>k</b>"},
  };
  for (const auto& tc : cases) {
    // The variable prints the item's k if it has one and otherwise the item itself, so the same
    // template serves text, maps and keys.
    std::string html = "<b qm-each=\"v in " + tc.variable + "\">${ v.k, v }</b>";
    EXPECT_EQ(Output(html, kData),
              tc.want + "<b qm-each=\"v in " + tc.variable + "\" hidden=\"true\">${ v.k, v }</b>")
        << tc.variable;
  }
}

TEST(Each, DirectivesInsideRunPerItem) {
  struct Case {
    std::string html, want;
    bool tidy = false;
  };
  // Without tidy a copy's qm-if holds the result, "true" or "false", while the hidden template
  // keeps the expression. In the nested case the outer map is saved under the name outer, because
  // the inner loop has an each of its own: the row a, b gives 1.1 and 1.2, and the row c gives
  // 2.1.
  const Case cases[] = {
      // An own apply stays on the copies; the implicit one never shows.
      {R"h(<b qm-each="p in ${ posts }" qm-limit="1" qm-apply>${ p.title }</b>)h",
       R"h(<b qm-apply="">A</b><b qm-each="p in ${ posts }" qm-limit="1" qm-apply="" hidden="true">${ p.title }</b>)h"},
      // A condition on the template is evaluated per item.
      {R"h(<b qm-each="p in ${ posts }" qm-if="${ p.featured }">${ p.title }</b>)h",
       R"h(<b>A</b><b>C</b>)h", true},
      {R"h(<b qm-each="p in ${ posts }" qm-offset="1" qm-if="${ p.featured }">${ p.title }</b>)h",
       R"h(<b qm-if="false" hidden="true">B</b><b qm-if="true">C</b><b qm-each="p in ${ posts }" qm-offset="1" qm-if="${ p.featured }" hidden="true">${ p.title }</b>)h"},
      // Conditions inside see the item.
      {R"h(<ul><li qm-each="p in ${ posts }"><i qm-if="${ p.featured }" qm-apply>${ p.title }</i></li></ul>)h",
       R"h(<ul><li><i>A</i></li><li></li><li><i>C</i></li></ul>)h", true},
      // Nested loops: the inner each map hides the outer one, and bindings on the inner
      // template already see the inner map; the outer template's binding reaches inside.
      {R"h(<p qm-each="row in ${ grid }" qm-with="${ each } as outer"><i qm-each="cell in ${ row }" qm-with="${ each.index } as inner" qm-apply>${ outer.index }.${ inner }=${ cell } </i></p>)h",
       R"h(<p><i>1.1=a </i><i>1.2=b </i></p><p><i>2.1=c </i></p>)h", true},
      // Bindings on the template see the item and the each map.
      {R"h(<b qm-each="p in ${ posts }" qm-limit="2" qm-with="${ p.title } as t" data-qm-with="${ each.total } as n">${ t }/${ n }</b>)h",
       R"h(<b>A/3</b><b>B/3</b>)h", true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Output(tc.html, kData, {.tidy = tc.tidy}), tc.want) << tc.html;
  }
  // Inside items both attribute forms count, even in a strict document.
  EXPECT_EQ(
      Output(
          R"h(<div data-qm-each="p in ${ posts }" data-qm-limit="1"><i qm-if="${ missing }">x</i></div>)h",
          kData, {.tidy = true, .strict = true}),
      R"h(<div></div>)h");
}

TEST(Each, Errors) {
  struct Case {
    std::string value, cause;
  };
  // The name each is reserved for the counters and cannot be bound, and a binding may not begin
  // with a digit. Exactly three tokens are expected, with the binding unquoted.
  const Case cases[] = {
      {"each in ${ posts }", "invalid iteration binding \"each\""},
      {"1x in ${ posts }", "invalid iteration binding \"1x\""},
      {"post of ${ posts }", "expected iteration operator as the second token"},
      {"post in posts", "expected template variable ${ ... } as the third token"},
      {"post in", "expected exactly three tokens: binding in ${ variable }"},
      {"${ posts } in ${ posts }", "expected iteration binding as the first token"},
      {"'post' in ${ posts }", "quoted literals are not allowed at byte 0"},
      {"p in ${ posts } x", "expression exceeds maximum of 3 tokens"},
      {"p in ${ text(posts) }",
       "invalid variable: typed variable \"${ text(posts) }\": invalid variable: function "
       "\"text\" not registered"},
  };
  for (const auto& tc : cases) {
    std::string html = "<li qm-each=\"" + tc.value + "\"></li>";
    EXPECT_EQ(Output(html, kData),
              "error: invalid \"qm-each\" directive on " + html + ": " + tc.cause)
        << tc.value;
  }
  // The reserved name is refused in a qm-with on the template as well.
  EXPECT_EQ(Output(R"h(<li qm-each="p in ${ posts }" qm-with="${ p } as each"></li>)h", kData),
            "error: qm-each: invalid qm-with directive modifier;\n<li qm-each=\"p in ${ posts }\" "
            "qm-with=\"${ p } as each\"></li>\ninvalid \"qm-with\" modifier: qm-with: invalid "
            "binding \"each\"");
  // An item's render error ends the directive unchanged.
  EXPECT_EQ(Output(R"h(<li qm-each="p in ${ posts }">${ p.missing }</li>)h", kData),
            "error: failed rendering variables in element text content:\n<li "
            "data-qm-apply=\"\">${ p.missing }</li>\na template variable in ${ p.missing } didn't "
            "return a value");
}

TEST(Each, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string html;
  // The value is a single string, so every level makes one item: the nesting grows deep without
  // the output growing wide. 300 levels are well beyond the limit of 100.
  for (int i = 0; i < 300; ++i) html += "<div qm-each=\"x in ${ text }\">";
  for (int i = 0; i < 300; ++i) html += "</div>";
  std::string out = Output(html, kData);
  EXPECT_NE(out.find("iterations nested deeper than 100 levels"), std::string::npos)
      << out.substr(0, 200);
}

// The outer data is shared by parallel renders and by the items of one render: per-item
// bindings go into copies only.
TEST(Each, SharedDataIsNotWritten) {
  // Parsed once and handed to all four threads, so a binding written into it would be visible to
  // the others and to the checks at the end.
  auto data = data::UnmarshalJSON(kData);
  ASSERT_TRUE(data.ok());
  const std::string html =
      R"h(<ul><li qm-each="p in ${ posts }" qm-with="${ p.title } as t"><b qm-each="l in ${ letters }">${ t }${ l }</b></li></ul>)h";
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t) {
    // Only the counter is copied. The markup, the data and the results are captured by reference
    // and stay alive until the threads are joined below.
    threads.emplace_back([&, t] {
      auto out = testing::RenderWith(html, *data, {.tidy = true});
      results[t] = out.ok() ? *out : out.error().message();
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    EXPECT_EQ(r, results[0]);
    // The title bound on the outer template must reach the inner loop: title "A" and letter "a"
    // give "Aa".
    EXPECT_NE(r.find("<li><b>Aa</b>"), std::string::npos) << r;
  }
  // None of the names bound for the outer items may have been left in the shared data.
  EXPECT_EQ(data->Find("p"), nullptr);
  EXPECT_EQ(data->Find("t"), nullptr);
  EXPECT_EQ(data->Find("each"), nullptr);
}

}  // namespace
}  // namespace quolm::templates::directives
