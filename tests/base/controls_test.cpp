// Escaping of control characters for terminal output, and the names of temporary files.
#include "base/controls.h"

#include <gtest/gtest.h>

#include "base/tempfile.h"

namespace quolm::base {
namespace {

TEST(EscapeControls, EscapesEveryControlAndKeepsTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\\b \"q\"", "a\\b \"q\""},
      {"tab\tline\nret\r", "tab\\tline\\nret\\r"},
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\a"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\u009b2J"},
      {"bad \xff utf8", "bad \\xff utf8"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

// Two name forms count as temporary: a fixed prefix with a suffix, and a dotted file name followed
// by ".tmp-" and six characters.
TEST(TempNames, RecognisesOurTemporaryFilesOnly) {
  EXPECT_TRUE(IsTempName(".quolm-tmp-0123456789"));
  EXPECT_TRUE(IsTempName(".index.html.tmp-Ab12Cd"));
  EXPECT_TRUE(IsTempName(".x.tmp-aaaaaa"));
  // Refused for want of a name before ".tmp-", a full suffix, the leading dot, or a suffix of
  // permitted characters.
  for (const char* name : {"index.html", ".tmp-abcdef", ".index.html.tmp-abc", "a.tmp-abcdef",
                           ".index.html.tmp-abcde!", ".quolm-tmp"}) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
  const std::string path = NewTempPath("some/dir");
  EXPECT_EQ(path.rfind("some/dir/.quolm-tmp-", 0), 0u) << path;
  // "some/dir/" is nine characters long, so substr(9) leaves the bare file name.
  EXPECT_TRUE(IsTempName(path.substr(9)));
  EXPECT_NE(NewTempPath(""), NewTempPath(""));
}

}  // namespace
}  // namespace quolm::base
