#include "datafiles/csv.h"

#include <gtest/gtest.h>

#include "data/json.h"

namespace quolm::datafiles::csv {
namespace {

std::string Json(std::string_view csv, const Options& options = {}) {
  auto d = UnmarshalTemplateData(csv, options);
  if (!d.ok()) return "error: " + d.error().message();
  return *data::EncodeJSON(data::Value(*d));
}

TEST(Csv, RowsMapHeadersToStringValues) {
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {"", R"({"rows":[]})"},
      {"name,age\n", R"({"rows":[]})"},
      {"\xEF\xBB\xBFname,age\r\nAda,36\r\n\r\nBob,7",
       R"({"rows":[{"age":"36","name":"Ada"},{"age":"7","name":"Bob"}]})"},
      {"a, b\n1, 2\n", R"({"rows":[{" b":" 2","a":"1"}]})"},
      {"q\n\"x \"\"y\"\", z\"\n", R"({"rows":[{"q":"x \"y\", z"}]})"},
      {"q\n\"two\nlines\"\n", R"({"rows":[{"q":"two\nlines"}]})"},
      {"a,,c\n",
       "error: csvdata: header at column 2 is empty or whitespace-only (looks like a values row, "
       "not a header row)"},
      {"name, name\n", "error: csvdata: duplicate header \"name\" at columns 1 and 2"},
      {"a,b\n1\n", "error: csvdata: read row: record on line 2: wrong number of fields"},
      {"a,b\n1,x\"y\n",
       "error: csvdata: read row: parse error on line 2, column 4: bare \" in non-quoted-field"},
      {"a\"b\n",
       "error: csvdata: read header: parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"a\n\"x\"y\n",
       "error: csvdata: read row: parse error on line 2, column 4: extraneous or missing \" in "
       "quoted-field"},
      {"a\n\"open\nstill",
       "error: csvdata: read row: record on line 2; parse error on line 3, column 6: extraneous or "
       "missing \" in quoted-field"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Json(tc.input), tc.want) << tc.input;
}

TEST(Csv, TabDelimiterKeepsCommas) {
  EXPECT_EQ(Json("a\tb\n1,2\t3\n", WithDelimiter('\t')), R"({"rows":[{"a":"1,2","b":"3"}]})");
}

}  // namespace
}  // namespace quolm::datafiles::csv
