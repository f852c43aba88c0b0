/*
 * Exercises TemplateData, a map addressed by dotted key paths, through reads, truthiness, writes,
 * deletes, merges, copies and text forms. Most tests build their data from YAML, run one operation
 * and compare the result as compact JSON or text, often checking the inputs again to show they
 * were left alone. Copies of a TemplateData share one underlying map, so much of the file pins
 * down which operations share, copy or replace storage. The last tests cover maps with withheld
 * keys, whose reads are recorded by a WithheldReads scope on the same thread.
 */
#include "data/template_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "data/test_util.h"

namespace quolm::data {
namespace {

using testing::AsJSON;
using testing::FromYAML;

// Holds the borderline values for truthiness, such as zeros, the string "false" and empty
// containers. The keys of odd are a number and a boolean, which makes it an any-key map instead of
// a string-keyed one.
constexpr std::string_view kSite = R"(
title: Hello
zero: 0
zero_float: 0.0
false_text: "false"
empty: ""
flag: false
list: [a, b, c]
empty_list: []
empty_map: {}
a: {b: {c: deep}}
items: [{title: one}, {title: two}]
odd: {1: one, true: yes}
)";

TEST(GetTest, KeyPaths) {
  TemplateData site = FromYAML(kSite);
  struct Case {
    std::string_view path;
    std::string_view text;  // default text form of the result
    std::string_view kind;
  };
  // List positions count from 1, and an optional plus is accepted; 0, negative, too large or
  // non-numeric positions read as null. A segment ending in () is a function applied to the value
  // before it. On a missing key that stays null, yet length() after an unknown function gives 0.
  const Case cases[] = {
      {"title", "Hello", "string"},
      {"missing", "<nil>", "<nil>"},
      {"list.1", "a", "string"},
      {"list.3", "c", "string"},
      {"list.+2", "b", "string"},
      {"list.0", "<nil>", "<nil>"},
      {"list.-1", "<nil>", "<nil>"},
      {"list.4", "<nil>", "<nil>"},
      {"list.x", "<nil>", "<nil>"},
      {"a.b.c", "deep", "string"},
      {"a.b.c.d", "<nil>", "<nil>"},
      {"title.x", "<nil>", "<nil>"},
      {"title.length()", "5", "int"},
      {"list.length()", "3", "int"},
      {"list.count()", "3", "int"},
      {"a.length()", "1", "int"},
      {"zero.length()", "0", "int"},
      {"items.2.title", "two", "string"},
      {"items.1", "map[title:one]", "map[string]interface {}"},
      {"a.keys()", "[b]", "[]string"},
      {"a.keys().1", "b", "string"},
      {"title.keys()", "[]", "[]string"},
      {"a.unknown()", "<nil>", "<nil>"},
      {"a.unknown().length()", "0", "int"},
      {"missing.length()", "<nil>", "<nil>"},
      {"odd.1", "one", "string"},
      {"odd.true", "yes", "string"},
      {"odd.keys()", "[1 true]", "[]string"},
      {"()", "<nil>", "<nil>"},
  };
  for (const Case& c : cases) {
    Value got = site.Get(c.path);
    EXPECT_EQ(ToText(got), c.text) << c.path;
    EXPECT_EQ(KindName(got), c.kind) << c.path;
  }
  // An empty path returns the very same map, not a copy of it.
  EXPECT_TRUE(site.Get("").AsMap().SameMap(site));
  EXPECT_EQ(ToText(site.Get("keys()").AsList().items->front()), "a");
  // keys() on something that is not a map gives a null string list, which still prints as [].
  EXPECT_TRUE(site.Get("title.keys()").AsList().items == nullptr);
  EXPECT_EQ(site.Keys("").size(), site.Size());
  EXPECT_EQ(site.Keys("").front(), "a");
  EXPECT_TRUE(site.Keys("title").empty());
  EXPECT_EQ(site.Keys("a.b"), std::vector<std::string>{"c"});
  EXPECT_EQ(site.Len(""), static_cast<int64_t>(site.Size()));
  EXPECT_EQ(site.Len("list"), 3);
  // Len reports 0 for a missing key, while the path "missing.length()" above reads as null.
  EXPECT_EQ(site.Len("missing"), 0);
}

TEST(GetTest, NullDataReadsNothing) {
  // A default-constructed TemplateData is null: reads on it find nothing instead of failing.
  TemplateData none;
  EXPECT_TRUE(none.Get("a").IsNull());
  EXPECT_TRUE(none.Get("a.b").IsNull());
  EXPECT_EQ(none.Len(""), 0);
  EXPECT_TRUE(none.Keys("").empty());
  EXPECT_FALSE(none.Has(""));
}

TEST(TruthTest, HasFollowsTruthiness) {
  TemplateData site = FromYAML(kSite);
  // Numbers count as true even when zero, and so does the text "false"; only emptiness, false and
  // absence make a value falsy.
  for (std::string_view truthy : {"zero", "zero_float", "false_text", "title", "list", "a"}) {
    EXPECT_TRUE(site.Has(truthy)) << truthy;
  }
  for (std::string_view falsy : {"empty", "empty_list", "empty_map", "flag", "missing"}) {
    EXPECT_FALSE(site.Has(falsy)) << falsy;
  }
  EXPECT_FALSE(IsTruthy(Value::NullList(ListKind::kString)));
  EXPECT_FALSE(IsTruthy(Value(TemplateData())));
  EXPECT_FALSE(IsTruthy(Value(AnyKeyMapRef{})));
  // With the last field true a null object makes the reference falsy; with it false, as in the
  // next line, the null object is ignored and the reference is truthy.
  EXPECT_FALSE(IsTruthy(Value(OpaqueRef{nullptr, "func()", true})));
  EXPECT_TRUE(IsTruthy(Value(OpaqueRef{nullptr, "site.Page", false})));
  EXPECT_TRUE(IsTruthy(Value(OpaqueRef{std::make_shared<int>(1), "*int", true})));
}

// One write and its full outcome. after is given for refused writes too, so a failed call must
// also leave the data as it was, with no half-built branches.
struct WriteCase {
  std::string_view name;
  std::string_view before;  // YAML
  std::string_view op;
  std::string_view key;
  Value value;
  std::string_view error;  // empty: success
  std::string_view after;  // compact JSON of the data afterwards
};

// Anything but the first three names runs Append, so a misspelt op in a table would test the wrong
// writer.
base::Error Write(TemplateData& data, std::string_view op, std::string_view key, Value value) {
  if (op == "Set") return data.Set(key, std::move(value));
  if (op == "Add") return data.Add(key, std::move(value));
  if (op == "Replace") return data.Replace(key, std::move(value));
  return data.Append(key, std::move(value));
}

TEST(WriteTest, Writers) {
  // Set builds missing branches and replaces a null one, but refuses to go through a string or a
  // list. Add treats a key holding null as existing, while Append starts a new list over it. In a
  // write path a number is an ordinary map key: "a.1" creates the key "1". The R"x( delimiter is
  // needed where the text itself contains )", which would end a plain raw string.
  const WriteCase cases[] = {
      {"set creates branches", "{}", "Set", "a.b.c", 1, "", R"({"a":{"b":{"c":1}}})"},
      {"set replaces", "a: 1", "Set", "a", "x", "", R"({"a":"x"})"},
      {"set enters plain maps", "a: {x: 1}", "Set", "a.y", 2, "", R"({"a":{"x":1,"y":2}})"},
      {"set replaces null branch", "a: ~", "Set", "a.b", 1, "", R"({"a":{"b":1}})"},
      {"set list position is a key", "a: {}", "Set", "a.1", 1, "", R"({"a":{"1":1}})"},
      {"set through string", "a: s", "Set", "a.b", 1,
       R"(data: cannot Set "a.b": branch "a" is string, not a map)", R"({"a":"s"})"},
      {"set through list", "a: {b: [1]}", "Set", "a.b.c", 1,
       R"(data: cannot Set "a.b.c": branch "b" is []interface {}, not a map)",
       R"({"a":{"b":[1]}})"},
      {"empty key", "{}", "Set", "", 1, R"(data: cannot Set "": empty key path)", "{}"},
      {"doubled dot", "{}", "Set", "a..b", 1, R"(data: cannot Set "a..b": empty path segment)",
       "{}"},
      {"leading dot", "{}", "Add", ".a", 1, R"(data: cannot Add ".a": empty path segment)", "{}"},
      {"trailing dot", "{}", "Replace", "a.", 1, R"(data: cannot Replace "a.": empty path segment)",
       "{}"},
      {"function segment", "{}", "Set", "a.len()", 1,
       R"x(data: cannot Set "a.len()": function-style segments are not valid mutation keys)x",
       "{}"},
      {"add new", "a: {}", "Add", "a.b", 1, "", R"({"a":{"b":1}})"},
      {"add over null", "a: ~", "Add", "a", 1, R"(data: cannot Add "a": key already exists)",
       R"({"a":null})"},
      {"add through string", "a: s", "Add", "a.b", 1,
       R"(data: cannot Add "a.b": branch "a" is string, not a map)", R"({"a":"s"})"},
      {"replace existing", "a: {b: 1}", "Replace", "a.b", 2, "", R"({"a":{"b":2}})"},
      {"replace missing key", "a: {}", "Replace", "a.b", 2,
       R"(data: cannot Replace "a.b": key does not exist)", R"({"a":{}})"},
      {"replace missing branch", "x: 1", "Replace", "a.b.c", 2,
       R"(data: cannot Replace "a.b.c": branch path does not exist)", R"({"x":1})"},
      {"append creates list", "{}", "Append", "a.b", "x", "", R"({"a":{"b":["x"]}})"},
      {"append over null", "a: ~", "Append", "a", 1, "", R"({"a":[1]})"},
      {"append generic", "a: [1, x]", "Append", "a", true, "", R"({"a":[1,"x",true]})"},
      {"append to map", "a: {b: 1}", "Append", "a", 1,
       R"(data: cannot Append "a": target is map[string]interface {}, not a supported JSON-like array)",
       R"({"a":{"b":1}})"},
      {"append to string", "a: s", "Append", "a", 1,
       R"(data: cannot Append "a": target is string, not a supported JSON-like array)",
       R"({"a":"s"})"},
      {"append through string", "a: s", "Append", "a.b", 1,
       R"(data: cannot Append "a.b": branch "a" is string, not a map)", R"({"a":"s"})"},
  };
  for (const WriteCase& c : cases) {
    TemplateData data = FromYAML(c.before);
    base::Error err = Write(data, c.op, c.key, c.value);
    // A successful write returns an error with an empty message, so one comparison covers both
    // outcomes.
    EXPECT_EQ(err.message(), c.error) << c.name;
    EXPECT_EQ(AsJSON(Value(data)), c.after) << c.name;
  }
}

TEST(WriteTest, NullReceiverIsRefused) {
  for (std::string_view op : {"Set", "Add", "Replace", "Append"}) {
    // Made anew for each writer; the refusal comes before the key is considered, so the message
    // names only the operation.
    TemplateData none;
    EXPECT_EQ(Write(none, op, "a", 1).message(),
              "data: cannot " + std::string(op) + " on nil TemplateData");
  }
}

TEST(WriteTest, WrappedErrorKeepsItsCause) {
  TemplateData data = FromYAML("a: s");
  base::Error err = data.Set("a.b", 1);
  // The cause is the message without the 'data: cannot Set "a.b": ' part that the outer error
  // adds.
  EXPECT_EQ(err.cause().message(), R"(branch "a" is string, not a map)");
}

TEST(WriteTest, TypedListsTakeOnlyTheirKind) {
  struct Case {
    ListKind kind;
    Value item;
    std::string_view error;
  };
  // Items are not converted to fit: float64 is refused by an int64 list and even by a float32
  // list. Lists of TemplateData and data sets refuse appending altogether, also for an item of a
  // matching kind.
  const Case cases[] = {
      {ListKind::kString, "x", ""},
      {ListKind::kString, 1, R"(data: cannot Append "l": cannot append int to []string)"},
      {ListKind::kInt, 1, ""},
      {ListKind::kInt64, 2.5, R"(data: cannot Append "l": cannot append float64 to []int64)"},
      {ListKind::kFloat64, 2.5, ""},
      {ListKind::kFloat32, 2.5, R"(data: cannot Append "l": cannot append float64 to []float32)"},
      {ListKind::kBool, true, ""},
      {ListKind::kBool, Value(), R"(data: cannot Append "l": cannot append <nil> to []bool)"},
      {ListKind::kTemplateData, Value(TemplateData::New()),
       R"(data: cannot Append "l": target is []data.TemplateData, not a supported JSON-like array)"},
      {ListKind::kDataSet, Value(TemplateData::New()),
       R"(data: cannot Append "l": target is data.TemplateDataSet, not a supported JSON-like array)"},
  };
  for (const Case& c : cases) {
    TemplateData data = TemplateData::New();
    // Put stores an empty list of the wanted kind directly, which YAML input could not express.
    data.Put("l", Value::List(c.kind, {}));
    EXPECT_EQ(data.Append("l", c.item).message(), c.error) << ListKindName(c.kind);
    // A refused item must not have been added, and the check after this one shows that appending
    // keeps the list's kind.
    EXPECT_EQ(data.Len("l"), c.error.empty() ? 1 : 0);
    EXPECT_EQ(data.Get("l").AsList().kind, c.kind);
  }
}

TEST(WriteTest, AppendNeverChangesAListSomeoneElseHolds) {
  TemplateData data = FromYAML("tags: [a]");
  // held and the shallow copy below both share the list, so the first append has to work on a new
  // list and leave theirs at [a].
  Value held = data.Get("tags");
  TemplateData copy = data.ShallowClone();
  ASSERT_FALSE(data.Append("tags", "b"));
  EXPECT_EQ(ToText(held), "[a]");
  EXPECT_EQ(ToText(copy.Get("tags")), "[a]");
  EXPECT_EQ(ToText(data.Get("tags")), "[a b]");
  held = Value();
  // Now the map is the only holder: the list grows where it is.
  const std::vector<Value>* before = data.Get("tags").AsList().items.get();
  ASSERT_FALSE(data.Append("tags", "c"));
  EXPECT_EQ(data.Get("tags").AsList().items.get(), before);
  EXPECT_EQ(ToText(data.Get("tags")), "[a b c]");
}

TEST(DeleteTest, Paths) {
  struct Case {
    std::string_view key;
    std::string_view after;
  };
  // Delete can pass through a list position to reach a map, which Set refuses. A position past the
  // end, a path through a number, a missing branch and an empty key all leave the data unchanged,
  // without an error.
  const Case cases[] = {
      {"x", R"({"items":[{"title":"one"},{"n":2,"title":"two"}]})"},
      {"items.2.title", R"({"items":[{"title":"one"},{"n":2}],"x":1})"},
      {"items.3.title", R"({"items":[{"title":"one"},{"n":2,"title":"two"}],"x":1})"},
      {"x.y", R"({"items":[{"title":"one"},{"n":2,"title":"two"}],"x":1})"},
      {"missing.y.z", R"({"items":[{"title":"one"},{"n":2,"title":"two"}],"x":1})"},
      {"", R"({"items":[{"title":"one"},{"n":2,"title":"two"}],"x":1})"},
  };
  for (const Case& c : cases) {
    TemplateData data = FromYAML("x: 1\nitems: [{title: one}, {title: two, n: 2}]");
    data.Delete(c.key);
    EXPECT_EQ(AsJSON(Value(data)), c.after) << c.key;
  }
  TemplateData none;
  // Deleting from null data must simply return; there is no result to check.
  none.Delete("a.b");
}

TEST(MergeTest, Overlay) {
  struct Case {
    std::string_view base;
    std::string_view other;
    std::string_view merged;
    std::string_view appended;
  };
  // Merge and MergeAppend differ only when both sides hold a list: [1] and [2] give [2] or [1,2].
  // Maps are joined at each level, and any other value from the overlay wins, null included.
  const Case cases[] = {
      {"{}", "a: {x: 1}", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {"a: {x: 1}", "a: {y: 2}", R"({"a":{"x":1,"y":2}})", R"({"a":{"x":1,"y":2}})"},
      {"a: [1]", "a: [2]", R"({"a":[2]})", R"({"a":[1,2]})"},
      {"a: 1\nb: 2", "a: ~", R"({"a":null,"b":2})", R"({"a":null,"b":2})"},
      {"a: {x: 1}", "a: 3", R"({"a":3})", R"({"a":3})"},
      {"a: {x: {p: 1}}", "a: {x: {q: 2}}", R"({"a":{"x":{"p":1,"q":2}}})",
       R"({"a":{"x":{"p":1,"q":2}}})"},
  };
  for (const Case& c : cases) {
    TemplateData base = FromYAML(c.base);
    TemplateData other = FromYAML(c.other);
    // Both operands are recorded before the merges and compared afterwards, so a merge that wrote
    // into either of them would be caught.
    std::string base_before = AsJSON(Value(base));
    std::string other_before = AsJSON(Value(other));
    EXPECT_EQ(AsJSON(Value(base.Merge(other))), c.merged) << c.base << " + " << c.other;
    EXPECT_EQ(AsJSON(Value(base.MergeAppend(other))), c.appended) << c.base << " + " << c.other;
    EXPECT_EQ(AsJSON(Value(base)), base_before);
    EXPECT_EQ(AsJSON(Value(other)), other_before);
  }
}

// When the kinds differ, even MergeAppend lets the overlay's list replace the base's, keeping its
// kind.
TEST(MergeTest, ListsOfDifferentKindsAreNotConcatenated) {
  TemplateData base = TemplateData::New();
  base.Put("a", Value::List(ListKind::kGeneric, {1}));
  TemplateData other = TemplateData::New();
  other.Put("a", Value::List(ListKind::kString, {"x"}));
  Value merged = base.MergeAppend(other).Get("a");
  EXPECT_EQ(merged.AsList().kind, ListKind::kString);
  EXPECT_EQ(ToText(merged), "[x]");
}

TEST(MergeTest, MergedMapsAreTemplateDataAndCopies) {
  TemplateData base = FromYAML("a: {x: 1}");
  TemplateData other = FromYAML("a: {y: 2}\nb: {z: 3}");
  TemplateData merged = base.Merge(other);
  // The nested map was a plain one in both inputs; joining them produces the TemplateData kind.
  EXPECT_EQ(KindName(merged.Get("a")), "data.TemplateData");
  // From an empty receiver the result is a deep copy: writing it leaves `other` alone.
  TemplateData copy = TemplateData::New().Merge(other);
  ASSERT_FALSE(copy.Set("b.z", 4));
  EXPECT_EQ(ToText(other.Get("b.z")), "3");
  // Two null operands give null, not an empty map.
  EXPECT_TRUE(TemplateData().Merge(TemplateData()).IsNull());
}

TEST(CopyTest, CloneIsDeep) {
  // Contains a list in a map, a map in that list and an any-key map, the nested containers a deep
  // copy has to duplicate.
  TemplateData data = FromYAML("a: {b: [1, {c: 2}]}\nodd: {1: x}");
  TemplateData copy = data.Clone();
  ASSERT_FALSE(copy.Set("a.d", 1));
  // AsMap gives a handle to the same map, so the write through inner appears in copy as c: 9,
  // while data keeps 2.
  TemplateData inner = copy.Get("a.b.2").AsMap();
  ASSERT_FALSE(inner.Set("c", 9));
  EXPECT_EQ(AsJSON(Value(data)), R"({"a":{"b":[1,{"c":2}]},"odd":{"1":"x"}})");
  EXPECT_EQ(AsJSON(Value(copy)), R"({"a":{"b":[1,{"c":9}],"d":1},"odd":{"1":"x"}})");
  EXPECT_FALSE(copy.Get("odd").AsAnyKeyMap().map == data.Get("odd").AsAnyKeyMap().map);
  // Cloning keeps the plain map kind, unlike a merge.
  EXPECT_EQ(KindName(copy.Get("a")), "map[string]interface {}");
  EXPECT_TRUE(TemplateData().Clone().IsNull());
}

TEST(CopyTest, ShallowCloneAndWithout) {
  TemplateData data = FromYAML("a: {x: 1}\nb: 2\nc: 3");
  TemplateData shallow = data.ShallowClone();
  // Replaces an entry of the copy's own top-level map, so data still has 2. The nested map under a
  // is shared, as the SameMap check shows.
  ASSERT_FALSE(shallow.Set("b", 5));
  EXPECT_EQ(ToText(data.Get("b")), "2");
  EXPECT_TRUE(shallow.Get("a").AsMap().SameMap(data.Get("a").AsMap()));
  // Names that are not in the map, like zz, are ignored.
  EXPECT_EQ(AsJSON(Value(data.Without({"a", "c", "zz"}))), R"({"b":2})");
  // On null data both calls return an empty map that is not null, whereas Clone and StringifyKeys
  // keep null as null.
  for (TemplateData empty : {TemplateData().ShallowClone(), TemplateData().Without({"a"})}) {
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Size(), 0u);
  }
}

TEST(CopyTest, StringifyKeys) {
  TemplateData data = FromYAML("m: {1: a, true: b, 2.5: c, ~: d}\nl: [{3: x}]\nt: {k: v}");
  // A list typed as maps, to be told apart from the generic list l, whose maps do get converted.
  data.Put("typed", Value::List(ListKind::kMap, {Value(TemplateData::NewPlain())}));
  TemplateData out = data.StringifyKeys();
  EXPECT_EQ(KindName(out.Get("m")), "map[string]interface {}");
  // Sorting is by bytes of the text form, which puts "<nil>" after the digits and before "true".
  EXPECT_EQ(out.Keys("m"), (std::vector<std::string>{"1", "2.5", "<nil>", "true"}));
  EXPECT_EQ(KindName(out.Get("l.1")), "map[string]interface {}");
  EXPECT_EQ(ToText(out.Get("l.1.3")), "x");
  // The typed list is passed on as the same storage, not rebuilt.
  EXPECT_TRUE(out.Get("typed").AsList().items == data.Get("typed").AsList().items);
  EXPECT_TRUE(data.Get("m").IsAnyKeyMap());
  EXPECT_TRUE(TemplateData().StringifyKeys().IsNull());
}

TEST(TextTest, KindNamesAndTextForms) {
  TemplateData data = TemplateData::New();
  data.Put("b", Value::List(ListKind::kGeneric, {1, 2.5, "x", Value()}));
  data.Put("a", true);
  struct Case {
    Value value;
    std::string_view kind;
    std::string_view text;
  };
  // Kind names follow Go's spelling. The text form is not JSON: 1e6 prints as 1e+06, list items
  // are separated by spaces, null data prints as map[] and an opaque object as its type name in
  // angle brackets.
  const Case cases[] = {
      {Value(), "<nil>", "<nil>"},
      {true, "bool", "true"},
      {int64_t{-42}, "int", "-42"},
      {1e6, "float64", "1e+06"},
      {1.5, "float64", "1.5"},
      {"text", "string", "text"},
      {Value(data), "data.TemplateData", "map[a:true b:[1 2.5 x <nil>]]"},
      {Value(TemplateData()), "data.TemplateData", "map[]"},
      {Value::List(ListKind::kFloat32, {static_cast<double>(0.1f)}), "[]float32", "[0.1]"},
      {Value::NullList(ListKind::kString), "[]string", "[]"},
      {Value(OpaqueRef{nullptr, "*site.Page"}), "*site.Page", "<*site.Page>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindName(c.value), c.kind);
    EXPECT_EQ(ToText(c.value), c.text);
  }
}

}  // namespace
}  // namespace quolm::data

namespace quolm::data {
namespace {

// Maps keep a pointer to this list, so it has to outlive them; at namespace scope it does.
const std::vector<std::string_view> kTexts = {"content", "summary"};

// Neither withheld key has an entry in the map, only title does, so looking one up must be
// recorded although nothing is found.
TemplateData WithheldMap() {
  TemplateData m = TemplateData::New();
  m.Put("title", Value("T"));
  m.impl()->withheld = &kTexts;
  return m;
}

TEST(WithheldReadsTest, CountsLookupsOfWithheldKeysAndWholeReadsInsideTheScope) {
  struct Case {
    const char* name;
    std::function<void(const TemplateData&)> read;
    // Covers the lambda as a whole: it doesn't tell which of its steps was recorded.
    bool counted;
  };
  const std::vector<Case> cases = {
      {"other key", [](const TemplateData& m) { (void)m.Find("title"); }, false},
      {"missing other key", [](const TemplateData& m) { (void)m.Find("tags"); }, false},
      {"withheld key", [](const TemplateData& m) { (void)m.Find("content"); }, true},
      {"key path", [](const TemplateData& m) { (void)m.Get("summary"); }, true},
      {"entries", [](const TemplateData& m) { (void)m.entries(); }, true},
      {"size", [](const TemplateData& m) { (void)m.Size(); }, true},
      {"copy without a key, then its withheld key",
       [](const TemplateData& m) { (void)m.Without({"feed"}).Find("content"); }, true},
      {"shallow copy, then its withheld key",
       [](const TemplateData& m) { (void)m.ShallowClone().Find("content"); }, true},
      {"merged into another map, then its withheld key",
       [](const TemplateData& m) {
         TemplateData other = TemplateData::New();
         other.Put("x", Value(1));
         (void)other.Merge(m).Find("content");
       },
       true},
      {"restored copy",
       [](const TemplateData& m) {
         // Restored fills in the withheld value and returns a map that no longer records reads, so
         // even entries() on it goes uncounted, and so does making it.
         TemplateData r = m.Restored({{"content", Value("C")}});
         EXPECT_EQ(r.Find("content")->AsString(), "C");
         EXPECT_EQ(r.Find("title")->AsString(), "T");
         (void)r.entries();
       },
       false},
  };
  for (const auto& c : cases) {
    TemplateData m = WithheldMap();
    // The scope opens after the map is built, so only what the case itself reads can be recorded.
    // Each case gets a fresh map and a fresh scope.
    WithheldReads reads;
    c.read(m);
    EXPECT_EQ(reads.any(), c.counted) << c.name;
  }
}

TEST(WithheldReadsTest, ReadsOutsideAScopeAreNotCountedAndInnerScopesCountForOuterOnes) {
  TemplateData m = WithheldMap();
  (void)m.Find("content");  // no scope: nothing to count for
  // Opened after the read above, so a true result later can only come from the read in the inner
  // scope.
  WithheldReads outer;
  {
    WithheldReads inner;
    (void)m.Find("content");
    EXPECT_TRUE(inner.any());
  }
  EXPECT_TRUE(outer.any());
  // Another thread's reads count for that thread's scope only.
  WithheldReads mine;
  // Joining at once makes sure the other thread's read is over before mine is checked; otherwise
  // the check could pass merely by being early.
  std::thread([&] { (void)m.Find("content"); }).join();
  EXPECT_FALSE(mine.any());
}

}  // namespace
}  // namespace quolm::data
