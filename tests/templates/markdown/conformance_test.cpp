// CommonMark conformance of the converter, over the examples of the CommonMark 0.31.2
// specification (kept outside the repository; skipped when absent).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "templates/quolmmark/converter.h"

namespace quolm::templates::quolmmark {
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

std::vector<Example> LoadExamples() {
  std::filesystem::path path =
      std::filesystem::path(QUOLM_SHARED_DIR) / "conformance/commonmark-0.31.2-examples.json";
  std::ifstream in(path);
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

TEST(CommonMarkConformance, PlainModePassesAllButKnownVersionDifferences) {
  if (LoadExamples().empty()) GTEST_SKIP() << "conformance examples not available";
  std::set<int> failures = Failures(false);
  std::ostringstream list;
  for (int number : failures) list << number << ' ';
  EXPECT_LE(failures.size(), 12u) << list.str();
  EXPECT_EQ(failures, kKnownFailures) << list.str();
}

TEST(CommonMarkConformance, ReportsPassCountWithAllExtensions) {
  std::vector<Example> examples = LoadExamples();
  if (examples.empty()) GTEST_SKIP() << "conformance examples not available";
  size_t failed = Failures(true).size();
  std::cout << "[ extensions ] " << examples.size() - failed << "/" << examples.size()
            << " CommonMark examples pass with every extension on\n";
}

}  // namespace
}  // namespace quolm::templates::quolmmark
