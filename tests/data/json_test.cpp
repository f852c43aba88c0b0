/*
 * Checks both directions between JSON text and template data. UnmarshalJSON must turn an object
 * into TemplateData, and give an error with a position for broken syntax and a plain one for a
 * wrong top-level type, an overflowing number or too much nesting. EncodeJSON must write a Value
 * in one fixed form, with sorted keys, shortest numbers and escaped HTML characters unless the
 * options say otherwise. A last test joins the two and expects the same bytes back.
 */
#include "data/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/template_data.h"

namespace quolm::data {
namespace {

TEST(JSONDecodeTest, Values) {
  struct Case {
    std::string_view json;
    std::string_view kind;
    // An empty text marks a document that must fail to decode; kind is not looked at then. A null
    // value is no such case, as its text is "<nil>".
    std::string_view text;
  };
  // All numbers decode to float64, integers too: 18446744073709551615 has no exact double and
  // comes out as the nearest one, 2^64.
  const Case cases[] = {
      {R"({"v": 1})", "float64", "1"},
      {R"({"v": -2.5e3})", "float64", "-2500"},
      {R"({"v": 18446744073709551615})", "float64", "1.8446744073709552e+19"},
      {R"({"v": 1e400})", "<nil>", ""},  // out of range: an error, checked below
      {R"({"v": true})", "bool", "true"},
      {R"({"v": null})", "<nil>", "<nil>"},
      {R"({"v": "a\u00e9\ud83d\ude00"})", "string", "a\u00e9\U0001F600"},
      {R"({"v": [1, "x", {}]})", "[]interface {}", "[1 x map[]]"},
      {R"({"v": {"b": 1, "a": 2}})", "map[string]interface {}", "map[a:2 b:1]"},
      {R"({"v": 1, "v": 2})", "float64", "2"},
  };
  for (const Case& c : cases) {
    auto data = UnmarshalJSON(c.json);
    if (c.text.empty()) {
      EXPECT_FALSE(data.ok()) << c.json;
      continue;
    }
    ASSERT_TRUE(data.ok()) << c.json << ": " << data.error().message();
    EXPECT_EQ(KindName(data->Get("v")), c.kind) << c.json;
    EXPECT_EQ(ToText(data->Get("v")), c.text) << c.json;
    // The root is TemplateData itself, while an object nested in it decodes to the plain map kind
    // expected in the table above.
    EXPECT_EQ(KindName(Value(*data)), "data.TemplateData");
  }
}

TEST(JSONDecodeTest, BadInputIsAnError) {
  struct Case {
    std::string_view json;
    std::string_view error;  // prefix of the message
  };
  const Case cases[] = {
      {"", "json: parse error at line 1, column 1"},
      {"{", "json: parse error at line 1, column 2"},
      {"{\"a\": 1,}", "json: parse error"},
      {"{\"a\": tru}", "json: parse error"},
      {"[1, 2]", "json: cannot decode an array into template data, want an object"},
      {"\"x\"", "json: cannot decode a string into template data, want an object"},
      {"{\"a\": \"\xff\"}", "json: parse error"},
      {"{} {}", "json: parse error"},
  };
  for (const Case& c : cases) {
    auto data = UnmarshalJSON(c.json);
    ASSERT_FALSE(data.ok()) << c.json;
    EXPECT_TRUE(data.error().message().starts_with(c.error)) << data.error().message();
  }
  // Unlike an array or a string, a top-level null is accepted and yields null data, not an empty
  // map.
  auto none = UnmarshalJSON("null");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->IsNull());
}

// Messages name the position, what was found and what was expected (json_reader_test.cpp
// holds them to the earlier reader's texts over a large corpus).
TEST(JSONDecodeTest, ErrorsSayWhereAndWhatWasExpected) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // Columns count from 1 and point at the byte that broke the parse: in {"a": tru} the t is column
  // 7 and the brace that ends the literal too early is column 10. The overflow message carries the
  // number's text instead of a position.
  const Case cases[] = {
      {"{\"a\": 1,}",
       "json: parse error at line 1, column 9: syntax error while parsing object key - "
       "unexpected '}'; expected string literal"},
      {"{\n  \"a\": [1 2]\n}",
       "json: parse error at line 2, column 11: syntax error while parsing array - unexpected "
       "number literal; expected ']'"},
      {"{\"a\": tru}",
       "json: parse error at line 1, column 10: syntax error while parsing value - invalid "
       "literal; last read: '\"a\": tru}'"},
      {"{\"a\": \"x\ty\"}",
       "json: parse error at line 1, column 9: syntax error while parsing value - invalid string: "
       "control character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: "
       "'\"x<U+0009>'"},
      {"{\"a\": 1e400}", "json: number overflow parsing '1e400'"},
  };
  for (const Case& c : cases) {
    auto data = UnmarshalJSON(c.json);
    ASSERT_FALSE(data.ok()) << c.json;
    EXPECT_EQ(data.error().message(), c.error);
  }
}

TEST(JSONDecodeTest, DeepNestingFailsCleanly) {
  // 100000 levels would risk exhausting the stack if decoding recursed without a limit, so the
  // error must come at the limit.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto data = UnmarshalJSON(deep);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "json: exceeded max depth of 1000");

  // Just inside the limit still decodes, copies, prints and frees.
  std::string ok = "{\"a\":" + std::string(900, '[') + std::string(900, ']') + "}";
  auto decoded = UnmarshalJSON(ok);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  TemplateData copy = decoded->Clone();
  EXPECT_TRUE(EncodeJSON(Value(copy)).ok());
  // The text is 900 opening and 900 closing brackets inside "map[a:" and "]", which add the 7.
  EXPECT_EQ(ToText(Value(copy)).size(), 900u * 2 + 7);
}

TEST(JSONEncodeTest, Scalars) {
  struct Case {
    Value value;
    std::string_view json;
  };
  const Case cases[] = {
      {Value(), "null"},
      {true, "true"},
      {int64_t{-9007199254740993}, "-9007199254740993"},
      {3.0, "3"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-0.0, "-0"},
      {123456789.125, "123456789.125"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\nbreak\ttab\\ \x01\x7f", R"("line\nbreak\ttab\\ \u0001)"
                                      "\x7f\""},
      {"\b\f\r", R"("\b\f\r")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"bad \xff\xc3 utf8 \xc3\xa9", "\"bad \\ufffd\\ufffd utf8 \xc3\xa9\""},
      {Value::NullList(ListKind::kString), "null"},
      {Value(TemplateData()), "null"},
      {Value::List(ListKind::kGeneric, {}), "[]"},
      {Value(TemplateData::New()), "{}"},
      {Value::List(ListKind::kFloat32, {static_cast<double>(0.1f), static_cast<double>(1e-7f)}),
       "[0.1,1e-7]"},
      {Value(OpaqueRef{nullptr, "*site.Page"}), "null"},
  };
  for (const Case& c : cases) {
    auto json = EncodeJSON(c.value);
    ASSERT_TRUE(json.ok()) << json.error().message();
    EXPECT_EQ(*json, c.json);
  }
}

TEST(JSONEncodeTest, NotANumberIsAnError) {
  // The NaN sits inside a list, so the error has to travel up from the item to the caller.
  auto nan = EncodeJSON(Value::List(ListKind::kGeneric, {std::nan("")}));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().message(), "json: unsupported value: NaN");
  auto inf = EncodeJSON(std::numeric_limits<double>::infinity());
  EXPECT_EQ(inf.error().message(), "json: unsupported value: +Inf");
}

TEST(JSONEncodeTest, IndentedSortedAndHooked) {
  TemplateData data = TemplateData::New();
  // y is set before x, and b before a, so the output below also proves that keys are sorted.
  ASSERT_FALSE(data.Set("b.y", Value::List(ListKind::kGeneric, {1, "x"})));
  ASSERT_FALSE(data.Set("b.x", Value(TemplateData::New())));
  ASSERT_FALSE(data.Set(
      "a", Value(OpaqueRef{std::make_shared<std::string>("https://x.org/"), "href.Href"})));
  JSONOptions options;
  options.indent = "\t";
  options.prefix = ">";
  options.escape_html = false;
  // The hook turns an opaque object into a Value that is written in its place. The object pointer
  // is untyped, so the cast relies on the std::string stored above.
  options.opaque = [](const OpaqueRef& ref) {
    return Value(*static_cast<const std::string*>(ref.object.get()) + "<&>");
  };
  auto json = EncodeJSON(Value(data), options);
  ASSERT_TRUE(json.ok());
  // The prefix starts each line but the first, ahead of the indentation. An empty map stays {} on
  // one line, and <&> is unescaped because escape_html is off.
  EXPECT_EQ(*json,
            "{\n>\t\"a\": \"https://x.org/<&>\",\n>\t\"b\": {\n>\t\t\"x\": {},\n>\t\t\"y\": [\n"
            ">\t\t\t1,\n>\t\t\t\"x\"\n>\t\t]\n>\t}\n>}");
}

// The text comes back byte for byte only because it is already in the encoder's form: sorted keys,
// no spaces, < and U+2028 escaped, é left as it is.
TEST(JSONTest, RoundTrip) {
  std::string_view text =
      R"({"a":[1.5,"x",null,true,{"b":[]}],"e":1e-7,"s":"\u003c\u2028é","z":{}})";
  auto data = UnmarshalJSON(text);
  ASSERT_TRUE(data.ok());
  auto back = EncodeJSON(Value(*data));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, text);
}

}  // namespace
}  // namespace quolm::data
