// Hostile and broken input: deep nesting, unclosed markup in bulk, huge lines, invalid UTF-8
// and NUL bytes convert without crashing; and conversions running at once do not interfere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "markdown/quolmmark.h"

namespace quolm::markdown {
namespace {

using ::testing::HasSubstr;

// Reserving the full size first avoids repeated reallocation while the large inputs are built.
std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The inputs provoke deep nesting or repeated rescanning for a closing mark that never comes. Only
// a conversion without error is required; the output is not compared.
TEST(Pathological, ConvertsWithoutCrashing) {
  const std::string inputs[] = {
      Repeat(">", 10000) + " deep\n",
      Repeat("- ", 10000) + "deep\n",
      [] {
        // Each item is indented two spaces more than the last, giving 2000 nested levels and about
        // 4 MB of text.
        std::string nested;
        for (int i = 0; i < 2000; ++i)
          nested += std::string(static_cast<size_t>(i) * 2, ' ') + "- x\n";
        return nested;
      }(),
      Repeat("[", 10000) + "x",
      Repeat("*", 10000) + "x",
      Repeat("_a ", 10000),
      Repeat("[a](", 10000),
      Repeat("<a-b '\n", 10000) + "'>",
      "<x-y qm-block " + Repeat("\"", 10001),
      Repeat("#a", 10000),
      Repeat("@a", 10000) + ".b",
      Repeat(":smile", 10000),
      "# " + Repeat("{#a ", 5000) + "}",
      std::string(1 << 20, 'x'),
      Repeat("| a ", 5000) + "\n" + Repeat("|---", 5000) + "\n",
      Repeat("Term\n: def\n", 5000),
  };
  for (const std::string& input : inputs) {
    QuolmMark mark = New();
    EXPECT_FALSE(mark.Parse(input)) << input.substr(0, 40);
  }
}

TEST(Pathological, InvalidUtf8AndNulBytesAreKeptOrReplaced) {
  QuolmMark mark = New();
  // The explicit length is needed because a string built from a plain char pointer would end at
  // the first NUL.
  static constexpr char kBody[] = "a\0b \xff\xfe #t\xc3(";
  ASSERT_FALSE(mark.Parse(std::string(kBody, sizeof(kBody) - 1)));
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_THAT(mark.content, HasSubstr("a\xEF\xBF\xBD"
                                      "b"));
  EXPECT_EQ(mark.word_count, 4);  // "#t" and the "\xc3(" after it are separate nodes
  // A NUL in front matter must not cut it short either.
  QuolmMark front = New();
  static constexpr char kSource[] = "---\na: \"x\0y\"\n---\nz\n";
  ASSERT_FALSE(front.Parse(std::string(kSource, sizeof(kSource) - 1)));
  // The block falls back to text in the body, as invalid YAML does.
  EXPECT_THAT(front.content, HasSubstr("x\xEF\xBF\xBDy"));
  EXPECT_THAT(front.content, HasSubstr("<p>z</p>"));
}

TEST(Concurrency, SeparateDocumentsConvertAtOnceWithTheirOwnSettings) {
  auto topics = std::make_shared<QuolmMarkConfig>();
  topics->mentions.href_prefix = "/topics/";
  const std::string source =
      "# Title\n\nSome ~~text~~ with #tag and @a.b and :smile:.\n\n| a |\n|---|\n| 1 |\n\n"
      "Term\n: def\n\n<x-card\n qm-block>\nraw\n";
  // The reference results come from one thread, before any others start.
  std::string expected[2];
  for (int k = 0; k < 2; ++k) {
    QuolmMark mark = New(k ? topics : nullptr);
    ASSERT_FALSE(mark.Parse(source));
    expected[k] = mark.content;
  }
  // If both settings gave the same output, a mix-up between threads would go unnoticed.
  ASSERT_NE(expected[0], expected[1]);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counters need no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Neighbouring threads start with different settings and every thread alternates between
        // them.
        int k = (t + i) % 2;
        QuolmMark mark = New(k ? topics : nullptr);
        if (mark.Parse(source) || mark.content != expected[k] || mark.word_count != 13) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quolm::markdown
