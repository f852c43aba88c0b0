// CommonMark conformance of the converter, over the examples of the CommonMark 0.31.2
// specification (tests/fixtures/conformance; a missing or short copy fails the tests).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "markdown/converter.h"

namespace quolm::markdown {
namespace {

// cmark-gfm implements CommonMark 0.29; these examples changed in later versions of the
// specification:
//   28       numeric character references are limited to 7 digits since 0.30
//            (&#87654321; is text there, a reference to U+FFFD in 0.29);
//   171      <textarea> starts an HTML block of type 1 since 0.30;
//   354      Unicode symbols ($, £, €) count as punctuation for emphasis flanking since 0.31;
//   625, 626 HTML comments follow the HTML standard since 0.31 (<!--> and <!---> are
//            complete comments, "--" may occur inside).
const std::set<int> kKnownFailures = {28, 171, 354, 625, 626};

// Examples that pass with every extension on (see ReportsPassCountWithAllExtensions).
constexpr size_t kPassedWithExtensions = 598;

std::string ReplaceTabArrows(std::string text) {
  const std::string arrow = "\xE2\x86\x92";
  for (size_t pos = 0; (pos = text.find(arrow, pos)) != std::string::npos;) {
    text.replace(pos, arrow.size(), "\t");
  }
  return text;
}

struct Example {
  int number;
  std::string markdown;
  std::string html;
};

const std::string kExamplesPath =
    std::string(QUOLM_TEST_FIXTURES) + "/conformance/commonmark-0.31.2-examples.json";
constexpr size_t kExampleCount = 652;

std::vector<Example> LoadExamples() {
  std::ifstream in(kExamplesPath);
  if (!in) return {};
  nlohmann::json json = nlohmann::json::parse(in);
  std::vector<Example> examples;
  for (const auto& item : json) {
    examples.push_back({item["example"].get<int>(),
                        ReplaceTabArrows(item["markdown"].get<std::string>()),
                        ReplaceTabArrows(item["html"].get<std::string>())});
  }
  return examples;
}

std::set<int> Failures(bool extensions) {
  std::set<int> failures;
  for (const Example& example : LoadExamples()) {
    Converter converter(markdown::MentionConfig{}, ConverterOptions{extensions});
    base::Result<Conversion> result = converter.Convert(example.markdown);
    if (!result.ok() || result->html != example.html) failures.insert(example.number);
  }
  return failures;
}

TEST(CommonMarkConformance, ExamplesAreInTheRepository) {
  EXPECT_EQ(LoadExamples().size(), kExampleCount) << kExamplesPath;
}

TEST(CommonMarkConformance, PlainModePassesAllButKnownVersionDifferences) {
  ASSERT_EQ(LoadExamples().size(), kExampleCount) << kExamplesPath;
  std::set<int> failures = Failures(false);
  std::ostringstream list;
  for (int number : failures) list << number << ' ';
  EXPECT_LE(failures.size(), 12u) << list.str();
  EXPECT_EQ(failures, kKnownFailures) << list.str();
}

// The extensions (tables, autolinks, mentions, hashtags, emoji, heading IDs, ...) give some
// examples another meaning on purpose; the count guards against an extension that starts
// changing plain CommonMark by accident.
TEST(CommonMarkConformance, ReportsPassCountWithAllExtensions) {
  std::vector<Example> examples = LoadExamples();
  ASSERT_EQ(examples.size(), kExampleCount) << kExamplesPath;
  size_t passed = examples.size() - Failures(true).size();
  std::cout << "[ extensions ] " << passed << "/" << examples.size()
            << " CommonMark examples pass with every extension on\n";
  EXPECT_EQ(passed, kPassedWithExtensions);
}

}  // namespace
}  // namespace quolm::markdown
