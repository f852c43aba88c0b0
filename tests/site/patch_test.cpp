/*
 * Pins down how lists of page patches are parsed, checked and applied, using YAML snippets as
 * input. Two helpers turn YAML into a patch list and into template data, which the tests hand to
 * the library functions. Validation tries the patches against a template and must leave it
 * unchanged, while Apply edits the data it is given. Failures are compared by exact message text,
 * so rewording an error in the library means updating the tables here.
 */
#include "site/patch/patch.h"

#include <gtest/gtest.h>

#include "data/json.h"
#include "data/yaml.h"

namespace quolm::site::patch {
namespace {

using base::Error;
using data::TemplateData;
using data::Value;

// The YAML must be a list. A patch that FromValue refuses is reported and left out, so those after
// it move up one place and the "patch N" numbers in later messages shift. An unsupported op or a
// missing value_ref has to get through here, because the tests expect ValidatePatches to report
// it.
Patches FromYAML(std::string_view yaml) {
  auto decoded = data::DecodeYAML(yaml);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  Patches out;
  for (const Value& v : *decoded->AsList().items) {
    auto p = Patch::FromValue(v, "patches");
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (p.ok()) out.push_back(*p);
  }
  return out;
}

TemplateData Data(std::string_view yaml) {
  auto d = data::UnmarshalYAML(yaml);
  EXPECT_TRUE(d.ok());
  return *d;
}

TEST(PatchTest, DataPath) {
  struct Case {
    const char* path;
    const char* result;  // key path, or the error
  };
  // Surrounding spaces and the "page." prefix are dropped, so " page.title " becomes "title". A
  // bare "page." passes the prefix rule but leaves nothing behind, and has its own message instead
  // of the empty segment one.
  const Case cases[] = {
      {" page.title ", "title"},
      {"page.author.name", "author.name"},
      {"site.title", "patch path \"site.title\" must begin with \"page.\""},
      {"page.", "patch path \"page.\" must identify a page property"},
      {"page.a..b", "patch path \"page.a..b\" contains an empty segment"},
      {"page.tags.length()",
       "patch path \"page.tags.length()\" cannot use function-style accessors"},
      {"page.tags.-",
       "patch path \"page.tags.-\" cannot use '-' segments; use op \"append\" with the array path"},
  };
  for (const Case& c : cases) {
    auto r = DataPath(c.path);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.result) << c.path;
  }
}

TEST(PatchTest, ValidationAgainstTheTemplate) {
  struct Case {
    const char* patches;
    const char* template_yaml;
    const char* error;
  };
  // Messages with "invalid:" concern the patch alone, and those with "invalid against
  // spec.template:" come from trying it on the data. Protection goes by whole path segments:
  // page.feed.title is refused, yet page.feedback is allowed although it starts with the same
  // letters. Append accepts a missing key, unlike replace.
  const Case cases[] = {
      {"- {op: add, path: page.title, value_ref: t}", "{}", ""},
      {"- {op: remove, path: page.title, value_ref: t}", "{}",
       "patch 1 invalid: patch op \"remove\" is not supported"},
      {"- {op: add, path: page.title}", "{}", "patch 1 invalid: patch value_ref is required"},
      // `value` stands in for a missing value_ref.
      {"- {op: add, path: page.title, value: t}", "{}", ""},
      {"- {op: add, path: page.feed.title, value_ref: t}", "{}",
       "patch 1 invalid: path \"page.feed.title\" is protected"},
      {"- {op: add, path: page.canonical_url, value_ref: t}", "{}",
       "patch 1 invalid: path \"page.canonical_url\" is protected"},
      {"- {op: add, path: page.feedback, value_ref: t}", "{}", ""},
      {"- {op: add, path: page.title, value_ref: t}", "{title: x}",
       "patch 1 invalid against spec.template: patch 1 add page.title: data: cannot Add "
       "\"title\": key already exists"},
      {"- {op: replace, path: page.title, value_ref: t}", "{}",
       "patch 1 invalid against spec.template: patch 1 replace page.title: data: cannot Replace "
       "\"title\": key does not exist"},
      {"- {op: replace, path: page.title, value_ref: t}", "{title: x}", ""},
      {"- {op: append, path: page.tags, value_ref: t}", "{}", ""},
      // Patches apply on top of each other: the second add meets the first one's key.
      {"- {op: add, path: page.a, value_ref: t}\n- {op: add, path: page.a, value_ref: u}", "{}",
       "patch 2 invalid against spec.template: patch 2 add page.a: data: cannot Add \"a\": key "
       "already exists"},
  };
  for (const Case& c : cases) {
    TemplateData tmpl = Data(c.template_yaml);
    // The snapshot must be independent of tmpl, or a change made during validation would show up
    // on both sides of the comparison and go unnoticed.
    TemplateData before = tmpl.Clone();
    Error err = ValidatePatches(FromYAML(c.patches), tmpl);
    EXPECT_EQ(err.message(), c.error) << c.patches;
    // The dry run works on a copy.
    EXPECT_EQ(*data::EncodeJSON(Value(tmpl)), *data::EncodeJSON(Value(before)));
  }
}

TEST(PatchTest, ReferencesMustNamePrompts) {
  prompt::Prompt title;
  title.id = "title";
  // The map holds pointers, so title has to outlive refs.
  std::map<std::string, const prompt::Prompt*> refs = {{"title", &title}};
  EXPECT_FALSE(
      ValidateReferences(FromYAML("- {op: add, path: page.title, value_ref: title}"), refs));
  EXPECT_EQ(ValidateReferences(FromYAML("- {op: add, path: page.x, value_ref: title}\n"
                                        "- {op: add, path: page.y, value_ref: summary}"),
                               refs)
                .message(),
            "patch 2 invalid: value_ref \"summary\" does not match a prompt");
}

TEST(PatchTest, Apply) {
  TemplateData page = Data("{title: Old, tags: [a]}");
  // The tag value is used twice: once on the existing list, giving [a, b], and once on page.links,
  // which append creates as [b]. Adding page.author.name creates the missing author map on the
  // way.
  Patches patches = FromYAML(
      "- {op: replace, path: page.title, value_ref: t}\n"
      "- {op: append, path: page.tags, value_ref: tag}\n"
      "- {op: add, path: page.author.name, value_ref: who}\n"
      "- {op: append, path: page.links, value_ref: tag}");
  Values values = {{"t", Value("New")}, {"tag", Value("b")}, {"who", Value("Ann")}};
  ASSERT_FALSE(Apply(page, patches, values));
  // The expected text has its keys in alphabetical order, not in the order the patches wrote them.
  EXPECT_EQ(*data::EncodeJSON(Value(page)),
            R"({"author":{"name":"Ann"},"links":["b"],"tags":["a","b"],"title":"New"})");

  // An invalid patch anywhere stops everything before the first change.
  TemplateData untouched = Data("{title: Old}");
  Patches with_bad = FromYAML(
      "- {op: replace, path: page.title, value_ref: t}\n- {op: add, path: page.tags.-, value: t}");
  EXPECT_EQ(Apply(untouched, with_bad, values).message(),
            "patch 2 invalid: patch path \"page.tags.-\" cannot use '-' segments; use op "
            "\"append\" with the array path");
  EXPECT_EQ(untouched.Get("title").AsString(), "Old");

  // A failing operation keeps what the patches before it did.
  Patches second_fails = FromYAML(
      "- {op: replace, path: page.title, value_ref: t}\n- {op: add, path: page.title, value_ref: "
      "t}");
  // Replace finds "Old" and writes "New", then add meets the existing key. The message lacks the
  // word "invalid" because the second patch is well formed and fails only on the data.
  EXPECT_EQ(Apply(untouched, second_fails, values).message(),
            "patch 2 add page.title: data: cannot Add \"title\": key already exists");
  EXPECT_EQ(untouched.Get("title").AsString(), "New");

  EXPECT_EQ(
      Apply(untouched, FromYAML("- {op: add, path: page.x, value_ref: nope}"), values).message(),
      "patch 1 references unknown value_ref \"nope\"");
  // Default-constructed data is refused even with an empty patch list, so the check cannot wait
  // for a first patch.
  TemplateData null_data;
  EXPECT_EQ(Apply(null_data, {}, values).message(), "patch apply requires template data");
}

}  // namespace
}  // namespace quolm::site::patch
