// End-to-end checks of what people type out of habit: the version asked for by name, a
// mistyped command word, and a settings, theme or content-type file that does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

using testing::Contains;
using testing::ProcessOptions;
using testing::RunQuolmctl;
using testing::TempDir;

// The whole line with its newline, compared byte for byte below, so a change of version number or
// timestamp has to be made here as well.
constexpr char kVersionLine[] = "quolmctl version 0.23.0 (2026-07-30T14:00:00-07:00)\n";

TEST(Habits, VersionByWordOrOption) {
  // The outer vector is a temporary bound by the loop itself, so it lives until the last spelling
  // has run.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"version"}, {"--version"}, {"-version"}}) {
    auto r = RunQuolmctl(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out, kVersionLine) << args[0];
  }
  // Help still wins, as for any other word.
  auto help = RunQuolmctl({"version", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  // Only the first line of the help screen is checked, which is enough to tell it from the version
  // line.
  EXPECT_TRUE(help.out.starts_with("quolmctl is a simple static site generator.\n")) << help.out;
}

// The cases differ in what surrounds the typo: "BUILD" differs from its suggestion in case alone,
// "delpoy" is followed by options that must not hide the suggestion, and "mirgate" is matched
// against the commands of its own group.
TEST(Habits, AMistypedCommandGetsTheOneCloseName) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"buidl"}, "Error: command \"buidl\" not found\ndid you mean \"build\"?\n"},
      {{"BUILD"}, "Error: command \"BUILD\" not found\ndid you mean \"build\"?\n"},
      {{"delpoy", "-c", "x"}, "Error: command \"delpoy\" not found\ndid you mean \"deploy\"?\n"},
      {{"theme", "mirgate"}, "Error: command \"mirgate\" not found\ndid you mean \"migrate\"?\n"},
      {{"cms", "contenttype"},
       "Error: command \"contenttype\" not found\ndid you mean \"content-type\"?\n"},
      // Nothing close, or two names equally close: the documented line alone.
      {{"publish"}, "Error: command \"publish\" not found\n"},
      {{"cms", "new", "x"}, "Error: command \"x\" not found\n"},
  };
  for (const Case& c : cases) {
    auto r = RunQuolmctl(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    // Help comes first, so only the tail is compared. It must start after a blank line and run to
    // the end of the output, so an unwanted suggestion after "publish" fails too.
    EXPECT_TRUE(r.out.ends_with("\n\n" + c.error)) << r.out;
  }
}

// A starter website whose settings, theme or content-type file is replaced by a broken one.
TEST(Habits, FilesThatDoNotReadAreNamedWithTheLine) {
  struct Case {
    std::string file;
    std::string text;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"site.yaml",
       "title: x\n  base_url: [\n",
       {"build"},
       "site.yaml:2: mapping values are not allowed in this context\n"},
      {"theme.json",
       "{\n  \"name\": \"x\",\n}\n",
       {"build"},
       "theme.json:3:1: syntax error while parsing object key - unexpected '}'; expected string "
       "literal\n"},
      {"theme.json",
       "{\"version\": 1}",
       {"build"},
       "theme.json: json: cannot unmarshal number into theme field \"version\" of type string\n"},
      {"types/post.yaml",
       "metadata:\n  name: [Post\nspec: {}\n",
       {"cms", "content-type", "ls"},
       "types/post.yaml:3: while parsing a flow sequence did not find expected ',' or ']'\n"},
      {"types/post.json",
       "{\"metadata\": {},\n \"spec\": }",
       {"cms", "content-type", "ls"},
       "types/post.json:2:10: syntax error while parsing value - unexpected '}'; expected '[', "
       "'{', or a literal\n"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    ProcessOptions in_tmp;
    in_tmp.cwd = tmp.path();
    // Fatal on failure, because the broken file below only makes sense inside a complete website.
    ASSERT_EQ(RunQuolmctl({"cms", "new", "website", "site", "--baseurl", "https://example.com/",
                           "--title", "T"},
                          in_tmp)
                  .exit_code,
              0);
    // Written after the website is created, since that command refuses to run over existing files.
    tmp.Write("site/" + c.file, c.text);
    ProcessOptions in_site;
    in_site.cwd = tmp.Join("site");
    auto r = RunQuolmctl(c.args, in_site);
    EXPECT_EQ(r.exit_code, 1) << c.file;
    EXPECT_TRUE(r.out.ends_with(c.message)) << c.file << "\n" << r.out;
  }
}

}  // namespace
}  // namespace quolm
