// Field tables: each type decoded or refused with the owner's wording, absent and null keys
// left alone, numbers range-checked before conversion, and the declared keys listed.
#include "data/fields.h"

#include <gtest/gtest.h>

#include <string>

#include "data/json.h"

namespace quolm::data {
namespace {

std::string KindWord(const Value& v) {
  if (v.IsBool()) return "bool";
  if (v.IsNumber()) return "number";
  if (v.IsString()) return "string";
  if (v.IsList()) return "array";
  return "object";
}

base::Error Mismatch(const Value& found, std::string_view field, std::string_view want) {
  return base::Error::New(std::string(field) + ": " + KindWord(found) + " is no " +
                          std::string(want));
}

struct Record {
  std::string text = "unset";
  bool flag = false;
  int64_t number = -1;
  TemplateData map;
};

FieldTable Table(Record& r, bool scalars_as_text = false) {
  FieldTable table(Mismatch, "rec.");
  table.ScalarsAsText(scalars_as_text)
      .String("text", &r.text)
      .Bool("flag", &r.flag)
      .Int("number", &r.number)
      .Map("map", &r.map);
  return table;
}

TemplateData Decoded(const std::string& json) {
  auto v = DecodeJSON(json);
  EXPECT_TRUE(v.ok()) << json;
  return v->AsMap();
}

TEST(FieldTable, DecodesEachTypeAndLeavesAbsentAndNullKeysAlone) {
  Record r;
  ASSERT_FALSE(Table(r).Decode(Decoded(R"({"text": "t", "flag": true, "number": 7,
                                            "map": {"a": 1}, "other": 1})")));
  EXPECT_EQ(r.text, "t");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.number, 7);
  EXPECT_EQ(r.map.Size(), 1u);

  Record untouched;
  ASSERT_FALSE(Table(untouched).Decode(Decoded(R"({"text": null})")));
  EXPECT_EQ(untouched.text, "unset");
  EXPECT_EQ(untouched.number, -1);
}

TEST(FieldTable, RefusesMismatchesAndNumbersOutsideTheIntegerRange) {
  struct Case {
    const char* json;
    bool scalars_as_text;
    const char* error;  // "" when it decodes
    int64_t number;
    const char* text;
  } cases[] = {
      {R"({"number": 2.0})", false, "", 2, "unset"},
      {R"({"number": -9223372036854775808.0})", false, "", INT64_MIN, "unset"},
      {R"({"number": 9223372036854775808.0})", false, "rec.number: number is no int", -1, "unset"},
      {R"({"number": 1e300})", false, "rec.number: number is no int", -1, "unset"},
      {R"({"number": 2.5})", false, "rec.number: number is no int", -1, "unset"},
      {R"({"number": "2"})", false, "rec.number: string is no int", -1, "unset"},
      {R"({"flag": 1})", false, "rec.flag: number is no bool", -1, "unset"},
      {R"({"map": []})", false, "rec.map: array is no object", -1, "unset"},
      {R"({"text": 3})", false, "rec.text: number is no string", -1, "unset"},
      {R"({"text": 3})", true, "", -1, "3"},
      {R"({"text": true})", true, "", -1, "true"},
      {R"({"text": [1]})", true, "rec.text: array is no string", -1, "unset"},
  };
  for (const Case& c : cases) {
    Record r;
    base::Error err = Table(r, c.scalars_as_text).Decode(Decoded(c.json));
    EXPECT_EQ(err.message(), c.error) << c.json;
    EXPECT_EQ(r.number, c.number) << c.json;
    EXPECT_EQ(r.text, c.text) << c.json;
  }
}

TEST(FieldTable, ListsItsKeysInTheOrderOfDeclaration) {
  Record r;
  EXPECT_EQ(Table(r).Keys(), (std::vector<std::string>{"text", "flag", "number", "map"}));
}

}  // namespace
}  // namespace quolm::data
