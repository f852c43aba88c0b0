/*
 * Checks how attachments, bylines and HTML attribute lists are read from decoded YAML and turned
 * into template or stored data. Input passes through the Yaml helper, and output is often compared
 * as JSON text from the Json helper, so key order and escaping count in those cases. A field of
 * the wrong kind is expected to be dropped while the rest of its value is kept.
 */
#include "site/byline.h"

#include <gtest/gtest.h>

#include "data/json.h"
#include "data/yaml.h"

namespace quolm::site {
namespace {

using data::Value;

// A decoding error is recorded as a test failure, and a default Value is returned so that the
// calling test can go on.
Value Yaml(std::string_view text) {
  auto v = data::DecodeYAML(text);
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? *v : Value();
}

std::string Json(const Value& v) {
  auto text = data::EncodeJSON(v);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

// The rows pin the order quolmgraph.title, title, opengraph.title. A candidate that is not a
// string is passed over and does not end the search, so "title: 42" still yields "OG".
TEST(AttachmentTest, TitleIsFirstStringInKeyOrder) {
  struct Case {
    const char* name;
    const char* data;
    const char* title;
  };
  const Case cases[] = {
      {"numeric title skipped", "title: 42\nopengraph: {title: OG}\n", "OG"},
      {"quolmgraph first", "quolmgraph: {title: QG}\ntitle: Plain\n", "QG"},
      {"plain before opengraph", "title: Plain\nopengraph: {title: OG}\n", "Plain"},
      {"twitter last", "opengraph: {title: [x]}\ntwitter: {title: TW}\n", "TW"},
      {"no string anywhere", "title: true\nquolmgraph: 3\n", ""},
  };
  for (const Case& c : cases) {
    Attachment a;
    a.data = Yaml(c.data).AsMap();
    EXPECT_EQ(a.Title(), c.title) << c.name;
  }
  EXPECT_EQ(Attachment{}.Title(), "");
}

TEST(AttachmentTest, FromValueKeepsWhatHasTheRightKind) {
  auto a = Attachment::FromValue(
      Yaml("kind: audio\nhref: ep1.mp3\ndata: {title: Episode 1}\nextra: x\n"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, "audio");
  ASSERT_TRUE(a->href);
  EXPECT_EQ(a->href->String(), "ep1.mp3");
  EXPECT_EQ(a->Title(), "Episode 1");

  // Wrong kinds and an href that does not parse leave their fields empty.
  auto b = Attachment::FromValue(Yaml("kind: 3\nhref: \"%zz\"\ndata: [1]\n"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, "");
  EXPECT_FALSE(b->href);
  // A list is not accepted as data, and the field stays null. That differs from an empty map,
  // although TemplateData writes both as {}.
  EXPECT_TRUE(b->data.IsNull());

  // Only the outer value has to be a map; without one there is no attachment at all.
  EXPECT_FALSE(Attachment::FromValue(Yaml("[a]")));
}

TEST(AttachmentTest, TemplateFormAlwaysHasHrefAndData) {
  Attachment bare;
  bare.kind = "link";
  EXPECT_EQ(Json(Value(bare.TemplateData())), R"({"data":{},"href":"","kind":"link"})");

  auto full =
      Attachment::FromValue(Yaml("kind: link\nhref: https://example.com/a?b=1\n"
                                 "data: {title: A}\n"));
  ASSERT_TRUE(full);
  EXPECT_EQ(Json(AttachmentsTemplateData({bare, *full})),
            R"([{"data":{},"href":"","kind":"link"},)"
            R"({"data":{"title":"A"},"href":"https://example.com/a?b=1","kind":"link"}])");
}

TEST(AttachmentTest, CloneDoesNotShareData) {
  auto original = Attachment::FromValue(Yaml("kind: link\nhref: /a\ndata: {meta: {title: A}}\n"));
  ASSERT_TRUE(original);
  Attachment copy = original->Clone();
  // Set returns an error that tests false on success. The change is made one level down because a
  // shallow copy would still share the inner meta map, and the original would then read "B".
  ASSERT_FALSE(copy.data.Set("meta.title", Value("B")));
  copy.href->path = "/b";
  EXPECT_EQ(data::ToText(original->data.Get("meta.title")), "A");
  EXPECT_EQ(original->href->path, "/a");
}

TEST(BylineTest, TemplateFormHasAllKeysStoredFormOnlyNonEmpty) {
  auto b = Byline::FromValue(Yaml("name: Ann\nemail: ann@example.com\nhref: 7\n"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->href, "");  // not a string
  EXPECT_EQ(Json(Value(b->TemplateData())),
            R"({"email":"ann@example.com","favicon":"","href":"","name":"Ann","username":""})");
  EXPECT_EQ(Json(Value(b->StoredData())), R"({"email":"ann@example.com","name":"Ann"})");
  // The stored form keeps name even when it is empty, unlike the other keys.
  EXPECT_EQ(Json(Value(Byline{}.StoredData())), R"({"name":""})");
  EXPECT_EQ(Json(BylinesTemplateData({Byline{.name = "A"}})),
            R"([{"email":"","favicon":"","href":"","name":"A","username":""}])");
  EXPECT_FALSE(Byline::FromValue(Value("Ann")));
}

TEST(HTMLAttributesTest, KeepsKnownNonEmptyStringKeysInPlace) {
  // onload holds a non-empty string, so it is its key that gets it dropped; title is empty and
  // sizes is a number.
  Value links = Yaml(
      "- {rel: stylesheet, href: /a.css, onload: evil(), title: '', sizes: 3}\n"
      "- plain text\n"
      "- {rel: icon, imagesrcset: a.png 1x}\n");
  auto got = HTMLAttributesFromValue(links, kLinkKeys);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (HTMLAttributes{{"href", "/a.css"}, {"rel", "stylesheet"}}));
  // An item that is not a map still takes up a place, so results line up with the input by index.
  EXPECT_TRUE(got[1].empty());
  EXPECT_EQ(got[2], (HTMLAttributes{{"imagesrcset", "a.png 1x"}, {"rel", "icon"}}));

  auto meta =
      HTMLAttributesFromValue(Yaml("- {http-equiv: refresh, content: '5', rel: x}\n"), kMetaKeys);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0], (HTMLAttributes{{"content", "5"}, {"http-equiv", "refresh"}}));
  EXPECT_TRUE(HTMLAttributesFromValue(Yaml("rel: x"), kLinkKeys).empty());
}

}  // namespace
}  // namespace quolm::site
