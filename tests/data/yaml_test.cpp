#include "data/yaml.h"

#include <gtest/gtest.h>

#include "data/json.h"
#include "data/template_data.h"
#include "data/test_util.h"

namespace quolm::data {
namespace {

using testing::AsJSON;

TEST(YAMLDecodeTest, Scalars) {
  struct Case {
    std::string_view yaml;  // the value of key v
    std::string_view kind;
    std::string_view text;
  };
  const Case cases[] = {
      {"true", "bool", "true"},
      {"True", "bool", "true"},
      {"FALSE", "bool", "false"},
      {"yes", "string", "yes"},
      {"on", "string", "on"},
      {"tRUE", "string", "tRUE"},
      {"~", "<nil>", "<nil>"},
      {"null", "<nil>", "<nil>"},
      {"", "<nil>", "<nil>"},
      {"12", "int", "12"},
      {"-12", "int", "-12"},
      {"+12", "int", "12"},
      {"012", "int", "12"},
      {"0x1F", "int", "31"},
      {"0o17", "int", "15"},
      {"0b101", "string", "0b101"},
      {"1_000", "string", "1_000"},
      {"9223372036854775807", "int", "9223372036854775807"},
      {"-9223372036854775808", "int", "-9223372036854775808"},
      {"9223372036854775808", "float64", "9.223372036854776e+18"},
      {"1.5", "float64", "1.5"},
      {"1.", "float64", "1"},
      {".5", "float64", "0.5"},
      {"-1e3", "float64", "-1000"},
      {"1e+06", "float64", "1e+06"},
      {".inf", "float64", "+Inf"},
      {"-.Inf", "float64", "-Inf"},
      {".NaN", "float64", "NaN"},
      {"1.2.3", "string", "1.2.3"},
      {"2024-01-02", "string", "2024-01-02"},
      {"2024-01-02T10:00:00Z", "string", "2024-01-02T10:00:00Z"},
      {"'true'", "string", "true"},
      {"\"12\"", "string", "12"},
      {"\"\"", "string", ""},
      {"!!str 12", "string", "12"},
      {"!!int \"12\"", "int", "12"},
      {"!!float 12", "float64", "12"},
      {"!!bool 'false'", "bool", "false"},
      {"!!null x", "<nil>", "<nil>"},
      {"!!binary aGVsbG8=", "string", "hello"},
      {"!custom 12", "string", "12"},
      {"! 12", "string", "12"},
      {"|\n  a\n  b\n", "string", "a\nb\n"},
      {">-\n  a\n  b\n", "string", "a b"},
      {"[1, a, ~]", "[]interface {}", "[1 a <nil>]"},
      {"{b: 1}", "map[string]interface {}", "map[b:1]"},
      {"{1: a, b: c}", "map[interface {}]interface {}", "map[1:a b:c]"},
  };
  for (const Case& c : cases) {
    std::string doc = "v: " + std::string(c.yaml) + "\n";
    auto data = UnmarshalYAML(doc);
    ASSERT_TRUE(data.ok()) << doc << data.error().message();
    EXPECT_EQ(KindName(data->Get("v")), c.kind) << doc;
    EXPECT_EQ(ToText(data->Get("v")), c.text) << doc;
  }
}

TEST(YAMLDecodeTest, Documents) {
  struct Case {
    std::string_view yaml;
    std::string_view json;
  };
  const Case cases[] = {
      {"", "{}"},
      {"# only a comment\n", "{}"},
      {"---\n...\n", "{}"},
      {"~", "{}"},
      {"a: 1\n---\nb: 2\n", R"({"a":1})"},
      {"1: a\ntrue: b\n", R"({"1":"a","true":"b"})"},
      {"base: &b {x: 1, y: 2}\nuse: *b\n", R"({"base":{"x":1,"y":2},"use":{"x":1,"y":2}})"},
      {"s: &s text\nt: *s\n", R"({"s":"text","t":"text"})"},
      {"b: &b {x: 1, y: 2}\nm:\n  <<: *b\n  y: 3\n", R"({"b":{"x":1,"y":2},"m":{"x":1,"y":3}})"},
      {"m:\n  y: 3\n  <<: {x: 1, y: 2}\n", R"({"m":{"x":1,"y":3}})"},
      {"m:\n  <<: [{x: 1}, {x: 2, z: 2}]\n", R"({"m":{"x":1,"z":2}})"},
      {"m:\n  '<<': 1\n", R"({"m":{"\u003c\u003c":1}})"},
      {"m: {<<: {1: a}, b: c}\n", R"({"m":{"1":"a","b":"c"}})"},
  };
  for (const Case& c : cases) {
    auto data = UnmarshalYAML(c.yaml);
    ASSERT_TRUE(data.ok()) << c.yaml << data.error().message();
    EXPECT_EQ(AsJSON(Value(*data)), c.json) << c.yaml;
  }
}

TEST(YAMLDecodeTest, AliasesAreIndependentCopies) {
  auto data = UnmarshalYAML("a: &x {k: [1]}\nb: *x\n");
  ASSERT_TRUE(data.ok());
  ASSERT_FALSE(data->Set("b.k2", 2));
  ASSERT_FALSE(data->Append("b.k", 2));
  EXPECT_EQ(AsJSON(Value(*data)), R"({"a":{"k":[1]},"b":{"k":[1,2],"k2":2}})");
}

TEST(YAMLDecodeTest, BadInputIsAnError) {
  struct Case {
    std::string_view yaml;
    std::string_view error;
  };
  const Case cases[] = {
      {"a: 1\na: 2\n", R"(yaml: line 2: mapping key "a" already defined at line 1)"},
      {"m:\n  x: 1\n  \"x\": 2\n", R"(yaml: line 3: mapping key "x" already defined at line 2)"},
      {"m: {1: a, \"1\": b}\n", R"(yaml: line 1: mapping key "1" already defined at line 1)"},
      {"m:\n  <<: {a: 1}\n  <<: {b: 1}\n",
       R"(yaml: line 3: mapping key "<<" already defined at line 2)"},
      {"m:\n  <<: 1\n", "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a: &x [*x]\n", "yaml: line 1: unknown anchor 'x' referenced"},
      {"v: !!int abc\n", R"(yaml: line 1: cannot decode "abc" as !!int)"},
      {"v: !!bool yes\n", R"(yaml: line 1: cannot decode "yes" as !!bool)"},
      {"v: !!binary '%%'\n", "yaml: line 1: invalid !!binary data"},
      {"? [a]\n: 1\n", "yaml: line 1: invalid map key: a sequence"},
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a: [1, 2\n",
       "yaml: line 2: while parsing a flow sequence did not find expected ',' or ']'"},
      {"a:\n  - x\n y: 1\n", "yaml: line 3: "},
      {"a: \"unterminated\n", "yaml: line 2: "},
      {"a: \xff\xfe\n", "yaml: invalid "},
      {"a: \x01\n", "yaml: control characters are not allowed"},
      {"- a\n- b\n", "yaml: cannot decode a sequence into template data, want a mapping"},
      {"text\n", "yaml: cannot decode a scalar into template data, want a mapping"},
  };
  for (const Case& c : cases) {
    auto data = UnmarshalYAML(c.yaml);
    ASSERT_FALSE(data.ok()) << c.yaml;
    EXPECT_TRUE(data.error().message().starts_with(c.error))
        << c.yaml << "\n  got: " << data.error().message();
  }
}

TEST(YAMLDecodeTest, BillionLaughsFailsCleanly) {
  std::string doc = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    char prev = static_cast<char>(level - 1);
    doc += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) doc += std::string(i ? ", *" : "*") + prev;
    doc += "]\n";
  }
  auto data = UnmarshalYAML(doc);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "yaml: document contains excessive aliasing");

  // Ordinary reuse of anchors is fine.
  std::string reuse = "base: &b {x: 1, y: [1, 2, 3]}\nitems:\n";
  for (int i = 0; i < 2000; ++i) reuse += "  - *b\n";
  auto ok = UnmarshalYAML(reuse);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Len("items"), 2000);
}

TEST(YAMLDecodeTest, DeepNestingFailsCleanly) {
  std::string flow = "a: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  auto data = UnmarshalYAML(flow);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "yaml: line 1: exceeded max depth of 1000");

  std::string block;
  for (int i = 0; i < 100000; ++i) block += "- ";
  block += "x\n";
  auto blocks = DecodeYAML(block);
  ASSERT_FALSE(blocks.ok());
  EXPECT_EQ(blocks.error().message(), "yaml: line 1: exceeded max depth of 1000");

  // An alias may not carry a deep value past the limit either.
  std::string nested = "a: &a " + std::string(600, '[') + std::string(600, ']') +
                       "\nb: " + std::string(600, '[') + "*a" + std::string(600, ']') + "\n";
  auto aliased = UnmarshalYAML(nested);
  ASSERT_FALSE(aliased.ok());
  EXPECT_EQ(aliased.error().message(), "yaml: line 2: exceeded max depth of 1000");
}

TEST(YAMLEncodeTest, Documents) {
  struct Case {
    std::string_view name;
    std::string_view source;  // YAML, decoded first
    std::string_view yaml;
  };
  const Case cases[] = {
      {"scalars", "b: 1\na: x\nc: 1.5\nd: true\ne: ~\nf: 1e+06",
       "a: x\nb: 1\nc: 1.5\nd: true\ne: null\nf: 1e+06\n"},
      {"nesting", "m: {k: v, n: {x: 1}}\nl: [1, [2, 3], {p: q, r: s}]\ne: []\no: {}",
       "e: []\n"
       "l:\n    - 1\n    - - 2\n      - 3\n    - p: q\n      r: s\n"
       "m:\n    k: v\n    n:\n        x: 1\n"
       "o: {}\n"},
      {"quoting", R"(a: "true"
b: "12"
c: "a: b"
d: "#x"
e: " lead"
f: "it's"
g: ""
h: "- x"
i: "-x"
j: "null"
k: "1.5"
l: "tab\there"
m: "é ok"
n: "0x10"
o: "---"
"key: 1": v
"2": two)",
       "\"2\": two\n"
       "a: \"true\"\nb: \"12\"\nc: 'a: b'\nd: '#x'\ne: ' lead'\nf: it's\ng: \"\"\nh: '- x'\n"
       "i: -x\nj: \"null\"\nk: \"1.5\"\n'key: 1': v\nl: \"tab\\there\"\nm: é ok\n"
       "n: \"0x10\"\no: '---'\n"},
      {"literal", "a: \"one\\ntwo\"\nb: \"one\\ntwo\\n\"\nc: \" x\\ny\"\nd: \"trail \\nx\"",
       "a: |-\n    one\n    two\nb: |\n    one\n    two\nc: |4-\n     x\n    y\n"
       "d: \"trail \\nx\"\n"},
      {"literal in list", "l: [\"a\\nb\"]", "l:\n    - |-\n        a\n        b\n"},
  };
  for (const Case& c : cases) {
    auto data = UnmarshalYAML(c.source);
    ASSERT_TRUE(data.ok()) << c.name << ": " << data.error().message();
    std::string yaml = EncodeYAML(Value(*data));
    EXPECT_EQ(yaml, c.yaml) << c.name;
    auto back = UnmarshalYAML(yaml);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().message() << "\n" << yaml;
    EXPECT_EQ(AsJSON(Value(*back)), AsJSON(Value(*data))) << c.name;
  }
}

TEST(YAMLEncodeTest, OddStringsReadBackUnchanged) {
  const std::string_view texts[] = {
      "ctrl \x01 \x7f",
      "bom \xef\xbb\xbf",
      "cr\r\nlf",
      "trailing\n\n\n",
      "\n\nlead",
      "x #y",
      "a:",
      "[x]",
      "{x}",
      "@at",
      "`tick",
      "* star",
      "& amp",
      "! bang",
      "% pct",
      "| bar",
      "> gt",
      "? q",
      "...",
      "~",
      "Null",
      "TRUE",
      ".inf",
      "-.5",
      "+1",
      "0o7",
      "  both  ",
      "tab\t",
      "\u2028sep",
  };
  for (std::string_view text : texts) {
    TemplateData data = TemplateData::New();
    data.Put("v", Value(text));
    data.Put(std::string(text), 1);
    std::string yaml = EncodeYAML(Value(data));
    auto back = UnmarshalYAML(yaml);
    ASSERT_TRUE(back.ok()) << yaml << back.error().message();
    EXPECT_EQ(ToText(back->Get("v")), text) << yaml;
    EXPECT_TRUE(back->Find(text) != nullptr) << yaml;
  }
  // Bytes that are not UTF-8 cannot be written as YAML: they become U+FFFD.
  EXPECT_EQ(EncodeYAML(Value("a\xff")), "\"a\\uFFFD\"\n");
}

}  // namespace
}  // namespace quolm::data
