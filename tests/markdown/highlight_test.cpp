// Highlighting of fenced code blocks by highlight.js in the script engine: class markup, line
// numbers inline in each line, grammars loaded on demand, plain code otherwise.
#include "markdown/highlight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "markdown/quolmmark.h"

namespace quolm::markdown {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The engine module is built in the build directory, not next to the test binary.
const bool kBackendPathSet = [] {
  // The final 0 keeps a value that the environment already holds. As the initializer of a
  // namespace constant this runs before the tests do, and so before one of them needs the engine.
  setenv("QUOLM_V8_ENGINE", QUOLM_BUILD_DIR "/quolm_v8_engine.so", 0);
  return true;
}();

// Runs the whole conversion, so the fence's info string and the code element's class are tested
// along with the markup.
std::string Html(std::string_view source) {
  markdown::QuolmMark mark = markdown::New();
  base::Error error = mark.Parse(source);
  EXPECT_FALSE(error) << error.message();
  return mark.content;
}

// The line break stays inside the span of the line it ends, and a final break opens no further
// line: two breaks here make two numbered lines.
TEST(HighlightCode, NumbersEachLineInsideItsOwnSpan) {
  EXPECT_EQ(HighlightCode("python", "x = 1\nif x < 2:\n"),
            "<span class=\"line\"><span class=\"ln\">1</span>x = "
            "<span class=\"hljs-number\">1</span>\n</span>"
            "<span class=\"line\"><span class=\"ln\">2</span><span class=\"hljs-keyword\">if</span>"
            " x &lt; <span class=\"hljs-number\">2</span>:\n</span>");
  // The last line needs no line break of its own.
  EXPECT_EQ(HighlightCode("python", "pass"),
            "<span class=\"line\"><span class=\"ln\">1</span>"
            "<span class=\"hljs-keyword\">pass</span></span>");
}

TEST(HighlightCode, ReopensSpansThatCrossLineBreaks) {
  std::optional<std::string> markup = HighlightCode("rust", "/* one\ntwo */\nfn f() {}\n");
  ASSERT_TRUE(markup);
  EXPECT_EQ(*markup,
            "<span class=\"line\"><span class=\"ln\">1</span>"
            "<span class=\"hljs-comment\">/* one</span>\n</span>"
            "<span class=\"line\"><span class=\"ln\">2</span>"
            "<span class=\"hljs-comment\">two */</span>\n</span>"
            "<span class=\"line\"><span class=\"ln\">3</span>"
            "<span class=\"hljs-keyword\">fn</span> <span class=\"hljs-title function_\">f</span>"
            "() {}\n</span>");
}

TEST(HighlightCode, UnknownOrMissingLanguagesAreNotHighlighted) {
  // Names shaped like paths must not reach another script, and names that every JavaScript object
  // inherits, such as constructor, must not pass for a registered language.
  for (const char* language : {"", "nosuchlang", "../highlight", "languages/rust", "constructor",
                               "__proto__", "hasOwnProperty"}) {
    EXPECT_EQ(HighlightCode(language, "a < b\n"), std::nullopt) << language;
  }
}

// The class is the full attribute value expected on the code element, the keyword is a piece of
// highlighted markup, and the line count is the last number that may appear.
struct BlockCase {
  const char* name;
  const char* source;
  const char* code_class;
  const char* keyword;
  int lines;
};

TEST(FencedCode, KnownLanguagesGetClassMarkupAndLineNumbers) {
  // The language is the first word of the info string: "Python title=x" finds its grammar whatever
  // the case, but the class keeps the capital as written.
  const BlockCase cases[] = {
      {"core language", "```rust\nfn main() {\n    let x = 1;\n}\n```\n", "language-rust hljs",
       "<span class=\"hljs-keyword\">let</span>", 3},
      {"grammar file", "```dockerfile\nFROM debian\nRUN true\n```\n", "language-dockerfile hljs",
       "<span class=\"hljs-keyword\">FROM</span>", 2},
      {"name in capitals", "```Python title=x\ndef f():\n    return 1\n```\n",
       "language-Python hljs", "<span class=\"hljs-keyword\">def</span>", 2},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string html = Html(c.source);
    EXPECT_THAT(html, HasSubstr(std::string("<pre><code class=\"") + c.code_class + "\">"));
    EXPECT_THAT(html, HasSubstr(c.keyword));
    EXPECT_THAT(html, HasSubstr("<span class=\"ln\">" + std::to_string(c.lines) + "</span>"));
    // For a block of 3 lines, number 3 must be there and number 4 must not, which catches a line
    // counted after the final break.
    EXPECT_THAT(html, Not(HasSubstr("<span class=\"ln\">" + std::to_string(c.lines + 1))));
  }
}

TEST(FencedCode, WithoutAKnownLanguageIsEscapedPlainCode) {
  // The unknown name still appears in the class, but without hljs, and the lines get neither spans
  // nor numbers.
  EXPECT_EQ(Html("```nosuchlang\nif a < b {}\n```\n"),
            "<pre><code class=\"language-nosuchlang\">if a &lt; b {}\n</code></pre>\n");
  EXPECT_EQ(Html("```\nfn main() {}\n```\n"), "<pre><code>fn main() {}\n</code></pre>\n");
  EXPECT_EQ(Html("    fn main() {}\n"), "<pre><code>fn main() {}\n</code></pre>\n");
}

TEST(FencedCode, ConcurrentConversionsAgree) {
  const std::string source =
      "# T\n\n```rust\nfn main() {\n    /* a\n    b */\n}\n```\n\n```python\nx = 1\n```\n\n"
      "```haskell\nmain = putStrLn \"hi\"\n```\n\n```nosuchlang\n<x>\n```\n";
  // The reference comes from a single thread before the others start. The two assertions after it
  // make sure it was really highlighted; if each conversion fell back to plain code, the
  // comparison would prove nothing.
  const std::string expected = Html(source);
  ASSERT_THAT(expected, HasSubstr("hljs-keyword"));
  ASSERT_THAT(expected, HasSubstr("language-haskell hljs"));
  std::vector<std::thread> threads;
  // Sized before the threads start, with one counter for each, so they write to separate elements
  // and need no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (Html(source) != expected) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

}  // namespace
}  // namespace quolm::markdown
