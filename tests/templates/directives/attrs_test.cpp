#include <gtest/gtest.h>

#include "templates/directives/apply_render.h"

namespace quolm::templates::directives {
namespace {

using testing::Output;

constexpr std::string_view kData = R"h({
  "link": {"class": "new", "data-x": 1, "qm-if": "${ no }", "QM-Each": "x in ${ y }",
           "none": null, "list": [1, "a"], "flag": true, "href": "${ tag }"},
  "more": {"class": "later", "id": "i"},
  "list": [1, 2], "text": "s", "nul": null, "tag": "go",
  "bad": {"x\" onclick=\"alert(1)": "v"}
})h";

TEST(AttributeMap, SetsAndAddsAttributesFromAMap) {
  struct Case {
    std::string html, want;
  };
  const Case cases[] = {
      // Sorted by key; reserved names (any case) and null values skipped; non-strings in
      // their text form.
      {R"h(<a class="old" qm-attrs="${ link }">x</a>)h",
       R"h(<a class="new" qm-attrs="${ link }" data-x="1" flag="true" href="${ tag }" list="[1 a]">x</a>)h"},
      // Later attributes overwrite earlier entries.
      {R"h(<p qm-attrs="${ link }" data-qm-attrs="${ more }"></p>)h",
       R"h(<p qm-attrs="${ link }" data-qm-attrs="${ more }" class="later" data-x="1" flag="true" href="${ tag }" list="[1 a]" id="i"></p>)h"},
      // Missing and null values give no entries.
      {R"h(<p qm-attrs="${ missing }"></p>)h", R"h(<p qm-attrs="${ missing }"></p>)h"},
      {R"h(<p qm-attrs="${ nul }"></p>)h", R"h(<p qm-attrs="${ nul }"></p>)h"},
      // Values set from the map are not rendered again, even with apply on the element.
      {R"h(<a qm-apply qm-attrs="${ link }" title="${ tag }"></a>)h",
       R"h(<a qm-apply="" qm-attrs="${ link }" title="go" class="new" data-x="1" flag="true" href="${ tag }" list="[1 a]"></a>)h"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Output(tc.html, kData), tc.want) << tc.html;

  EXPECT_EQ(Output(R"h(<p qm-attrs="${ more }"></p>)h", kData, {.tidy = true}),
            R"h(<p class="later" id="i"></p>)h");
  EXPECT_EQ(Output(R"h(<p qm-attrs="${ more }"></p>)h", kData, {.strict = true}),
            R"h(<p qm-attrs="${ more }"></p>)h");
}

TEST(AttributeMap, Errors) {
  struct Case {
    std::string value, cause;
  };
  const Case cases[] = {
      {"${ list }", "expected a string-keyed map"},
      {"${ text }", "expected a string-keyed map"},
      {"plain", "expected exactly one ${ ... } variable"},
      {"${ a } ${ b }", "expression exceeds maximum of 1 tokens"},
      {"'x'", "quoted literals are not allowed at byte 0"},
      {"${ text(a) }",
       "invalid variable: typed variable \"${ text(a) }\": invalid variable: function \"text\" "
       "not registered"},
      // Keys that are not attribute names would break out of the element's markup.
      {"${ bad }", "invalid attribute name \"x\\\" onclick=\\\"alert(1)\""},
  };
  for (const auto& tc : cases) {
    std::string html = "<p qm-attrs=\"" + tc.value + "\"></p>";
    auto out = testing::Render(html, kData);
    ASSERT_FALSE(out.ok()) << tc.value;
    EXPECT_EQ(out.error().message(), "invalid attribute map on <p qm-attrs=\"" + tc.value +
                                         "\"></p>: \"qm-attrs\": " + tc.cause);
  }
}

}  // namespace
}  // namespace quolm::templates::directives
