// End-to-end behaviour of the command shell: the real binary, its output and exit codes.
#include <gtest/gtest.h>

#include <regex>

#include "support/process.h"

namespace quolm {
namespace {

using testing::ProcessOptions;
using testing::RunQuolmctl;

// Compared byte for byte, so tabs, column padding and the closing blank line all matter. Adding a
// command with a longer name shifts the description column of every row.
const char kRootHelp[] =
    "quolmctl is a simple static site generator.\n"
    "\n"
    "Usage:\n"
    "\tquolmctl [command] [options]\n"
    "\n"
    "\n"
    "Available commands:\n"
    "\tcms     Content management tools\n"
    "\ttheme   Theme management tools\n"
    "\tbuild   Build management tools\n"
    "\tdeploy  Deployment management tools\n"
    "\tdev     Developer tools\n"
    "\n"
    "Options:\n"
    "\t-h, --help  Display help information.\n"
    "\n";

// A template rather than finished text: @CONFIG@ depends on the environment and @UUID@ changes
// with each run. BuildHelp fills both in before comparing.
const char kBuildHelp[] =
    "Build management tools\n"
    "\n"
    "Usage:\n"
    "\tquolmctl build [options]\n"
    "\n"
    "Options:\n"
    "\t-c, --config       Path to the website configuration file. (required) (env: QUOLM_CONFIG) "
    "(default: @CONFIG@)\n"
    "\t-i, --id           Identifier to use for the build. (default: @UUID@)\n"
    "\t    --incremental  Switch from full-site build mode to incremental build mode. Requires "
    "--page.\n"
    "\t-p, --page         Path to the page index file for incremental builds.\n"
    "\t    --no-cache     Build without reading or writing the conversion cache.\n"
    "\t    --content-dir  Relative path to the content directory to use for the build (overwrites "
    "site.config.content_dir). (env: QUOLM_CONTENT_DIR)\n"
    "\t    --data-dir     Relative path to the data directory to use for the build (overwrites "
    "site.config.data_dir). (env: QUOLM_DATA_DIR)\n"
    "\t    --static-dir   Relative path to the static directory to use for the build (overwrites "
    "site.config.static_dir). (env: QUOLM_STATIC_DIR)\n"
    "\t    --theme        Relative path to theme config to use for the build (overwrites "
    "site.config.theme). (env: QUOLM_THEME)\n"
    "\t    --data-file    Relative path to write an optional build data JSON file (e.g. "
    "build.json).\n"
    "\t    --log-file     Relative path to write an optional build log file (e.g. build.log).\n"
    "\t-h, --help         Display help information.\n"
    "\n";

// Run options with `env` set on top of the clean environment of every run.
ProcessOptions WithEnv(std::map<std::string, std::optional<std::string>> env = {}) {
  ProcessOptions o;
  // The map is taken by value and moved, so a caller can pass a braced list without a further copy
  // being made here.
  o.env = std::move(env);
  return o;
}

// Works on a copy of kBuildHelp and replaces the first occurrence of each marker, which is enough
// because each appears once.
std::string BuildHelp(const std::string& config, const std::string& uuid) {
  std::string s = kBuildHelp;
  // The counts 8 and 6 are the lengths of the two markers, at signs included. If a marker were
  // renamed in the template, find would return npos and replace would throw, so the test fails
  // loudly instead of comparing wrong text.
  s.replace(s.find("@CONFIG@"), 8, config);
  s.replace(s.find("@UUID@"), 6, uuid);
  return s;
}

// Pulls the generated identifier out of a build help screen so that the rest can be compared as
// fixed text. Returns an empty string when there is no match, which callers notice through the
// size check or the full comparison.
std::string UuidInHelp(const std::string& help) {
  // Static so that the pattern is compiled once. The 36 characters are 32 hex digits and 4
  // hyphens.
  static const std::regex re("Identifier to use for the build\\. \\(default: ([0-9a-f-]{36})\\)");
  std::smatch m;
  // The match refers into the help string, so the capture is copied out before returning.
  return std::regex_search(help, m, re) ? m[1].str() : "";
}

// Running with no arguments is a success that prints the version, not the help screen, and leaves
// standard error empty.
TEST(Shell, VersionLineWithoutArguments) {
  auto r = RunQuolmctl({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "quolmctl version 0.23.0 (2026-07-30T14:00:00-07:00)\n");
  EXPECT_EQ(r.err, "");
}

TEST(Shell, RootHelpAndUnknownCommands) {
  // Here out is the complete standard output, not a fragment, so extra text anywhere fails the
  // case.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // A help word turns even an unknown command into plain help with exit code 0. Without it the
  // name is echoed unchanged: an empty argument still counts as a command, and bytes that are not
  // valid UTF-8 come back as they were given.
  const Case cases[] = {
      {{"-h"}, 0, kRootHelp},
      {{"--help"}, 0, kRootHelp},
      {{"nope", "-h"}, 0, kRootHelp},
      {{"nope"}, 1, std::string(kRootHelp) + "\nError: command \"nope\" not found\n"},
      {{""}, 1, std::string(kRootHelp) + "\nError: command \"\" not found\n"},
      {{"\xff\xfe"}, 1, std::string(kRootHelp) + "\nError: command \"\xff\xfe\" not found\n"},
      // Options of the root are only recognised as the help words.
      {{"-x"}, 1, std::string(kRootHelp) + "\nError: command \"-x\" not found\n"},
  };
  for (const auto& tc : cases) {
    auto r = RunQuolmctl(tc.args);
    // PrintToString escapes the arguments, which keeps the failure message readable for the empty
    // and the non-UTF-8 case.
    EXPECT_EQ(r.exit_code, tc.code) << ::testing::PrintToString(tc.args);
    EXPECT_EQ(r.out, tc.out) << ::testing::PrintToString(tc.args);
    // Usage errors go to standard output along with the help, so standard error stays empty even
    // when the exit code is 1.
    EXPECT_EQ(r.err, "");
  }
}

// Two runs are needed to show that the identifier is generated per run; a third shows the
// environment changing the printed default.
TEST(Shell, BuildHelpShowsEnvironmentDefaultAndFreshIdentifier) {
  auto a = RunQuolmctl({"build", "-h"});
  auto b = RunQuolmctl({"build", "--help"});
  ASSERT_EQ(a.exit_code, 0);
  std::string uuid_a = UuidInHelp(a.out);
  std::string uuid_b = UuidInHelp(b.out);
  // Fatal, because an empty string here means the help had no identifier and the checks below
  // would only repeat that.
  ASSERT_EQ(uuid_a.size(), 36u) << a.out;
  EXPECT_NE(uuid_a, uuid_b);
  // The shape of a random, version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(
      uuid_a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // With QUOLM_CONFIG unset the default is site.yaml. The identifier comes from the output itself,
  // so this compares everything around it.
  EXPECT_EQ(a.out, BuildHelp("site.yaml", uuid_a));

  // The stray words before and after -h are ignored, since help is shown before arguments are
  // counted.
  auto env = RunQuolmctl({"build", "x", "-h", "y"}, WithEnv({{"QUOLM_CONFIG", "other.json"}}));
  EXPECT_EQ(env.exit_code, 0);
  EXPECT_EQ(env.out, BuildHelp("other.json", UuidInHelp(env.out)));
}

// Covers three kinds of failure with one output format: options that do not parse, options that
// contradict or lack one another, and arguments of the wrong number or form. Each must print the
// help of the command that ran, not of its parent, followed by the error.
TEST(Shell, UsageErrorsPrintHelpThenError) {
  struct Case {
    std::vector<std::string> args;
    std::string help_head;  // first line of the help screen
    std::string error;
  };
  // The messages are matched exactly, including small differences between commands, such as
  // "argument", "arguments" and "argument(s)". Parse errors name an option with one dash, as in
  // "-page", while the commands' own checks write "--page". The case "--incremental=false" counts
  // as not set, so --page is refused with it.
  const Case cases[] = {
      // Options are parsed only by the command that finally runs.
      {{"cms", "-c", "site.yaml"}, "Content management tools", "flag provided but not defined: -c"},
      {{"build", "--page", "content/index.md"},
       "Build management tools",
       "--page can only be used when --incremental is set"},
      {{"build", "--incremental"},
       "Build management tools",
       "--page is required when --incremental is set"},
      {{"deploy", "-p", "x", "--incremental=false"},
       "Deployment management tools",
       "--page can only be used when --incremental is set"},
      {{"build", "--incremental=maybe"},
       "Build management tools",
       "invalid boolean value \"maybe\" for -incremental: parse error"},
      {{"build", "--page"}, "Build management tools", "flag needs an argument: -page"},
      {{"build", "---page"}, "Build management tools", "bad flag syntax: ---page"},
      {{"theme", "install"},
       "Install a theme from a package archive.",
       "option \"--file\" is required"},
      {{"theme", "migrate"},
       "Migrate a theme to current directive syntax.",
       "option \"--theme\" is required"},
      {{"dev", "render"}, "QuolmTemplate rendering utilities.", "option \"--data\" is required"},
      {{"dev", "mimetype", "--help=false"},
       "Mimetype utilities.",
       "expected exactly 1 argument, got 0 ()"},
      {{"dev", "mimetype", "a", "b"},
       "Mimetype utilities.",
       "expected exactly 1 argument, got 2 (a, b)"},
      {{"cms", "asset", "add", "a"},
       "Add a static asset to a website.",
       "expected 2 argument(s), got 1 (a)"},
      {{"cms", "asset", "lookup"},
       "Lookup a static asset by its path.",
       "expected exactly 1 argument, got 0 ()"},
      {{"cms", "content-type", "inspect"},
       "Inspect content types.",
       "expected 1 argument(s), got 0 ()"},
      {{"cms", "data", "inspect", "a", "b"},
       "Inspect a value in the build context by keypath (e.g. site.pages, data.social.twitter).",
       "expected 1 argument(s), got 2 (a, b)"},
      {{"cms", "page", "inspect"}, "Inspect website pages.", "expected 1 argument(s), got 0 ()"},
      {{"cms", "page", "ls", "a", "b"},
       "List website pages.",
       "expected no more than 1 argument(s), got 2"},
      {{"cms", "page", "ls", "posts"},
       "List website pages.",
       "filter \"posts\" unknown (expected one of: all, pages, drafts)"},
      {{"cms", "new", "website", "--baseurl", "https://x.org", "--title", "T"},
       "Create a new website.",
       "expected exactly 1 argument, got 0 ()"},
      {{"cms", "new", "website", "s3://bucket/x", "-b", "https://x.org", "-t", "T"},
       "Create a new website.",
       "path scheme \"s3\" invalid"},
      {{"cms", "new", "website", "site", "-b", "ftp://x.org", "-t", "T"},
       "Create a new website.",
       "baseurl scheme \"ftp\" invalid"},
      {{"cms", "new", "website", "site", "-b", "http://%zz", "-t", "T"},
       "Create a new website.",
       "baseurl \"http://%zz\" invalid"},
      {{"cms", "new", "website", "site", "-t", "T"},
       "Create a new website.",
       "option \"--baseurl\" is required"},
      {{"dev", "graph", "all", "ftp://example"},
       "Get all webpage metadata.",
       "scheme \"ftp\" invalid"},
      {{"dev", "graph", "entity", "https://a", "https://b"},
       "Get website entity metadata.",
       "expected exactly 1 arguments, got 2 (https://a, https://b)"},
      {{"dev", "graph", "attachment", "https://a", "-f", "xml"},
       "Get attachment metadata.",
       "format \"xml\" invalid"},
  };
  for (const auto& tc : cases) {
    auto r = RunQuolmctl(tc.args);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(tc.args);
    // One character more than the heading is taken so that the newline is compared too; otherwise
    // a longer first line with the same beginning would pass.
    EXPECT_EQ(r.out.substr(0, tc.help_head.size() + 1), tc.help_head + "\n")
        << ::testing::PrintToString(tc.args) << "\n"
        << r.out;
    // The two newlines demand a blank line between the help screen and the error.
    const std::string tail = "\n\nError: " + tc.error + "\n";
    // Guards the subtraction below: with shorter output the unsigned result would wrap around and
    // substr would throw.
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << ::testing::PrintToString(tc.args);
  }
}

TEST(Shell, GroupCommandsAndUnknownSubCommandsShowHelp) {
  // Shared by both halves of the test: a group run bare or with -h prints exactly this, and an
  // unknown sub-command prints it before the error.
  const std::string cms_help =
      "Content management tools\n"
      "\n"
      "Usage:\n"
      "\tquolmctl cms [command] [options]\n"
      "\n"
      "Available commands:\n"
      "\tnew           Create a new website or page.\n"
      "\tasset         Manage website assets.\n"
      "\tcontent-type  Manage content-types.\n"
      "\tdata          Manage global template data.\n"
      "\tpage          Manage pages and drafts.\n"
      "\n"
      "Options:\n"
      "\t-h, --help  Display help information.\n"
      "\n";
  // The first element spells out its type because a list of bare braces gives the loop nothing to
  // deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cms"}, {"cms", "-h"}}) {
    auto r = RunQuolmctl(args);
    // A group without a sub-command is not an error, so the exit code is 0 with or without -h.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, cms_help);
  }
  // A word that names no sub-command is a mistyped command, reported as at the top level.
  auto r = RunQuolmctl({"cms", "bogus"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, cms_help + "\nError: command \"bogus\" not found\n");
}

// The options --format and --verbose must be in place before help is printed for a nested command.
// The usage line is expected to read "graph all", without the "dev" that was typed.
TEST(Shell, GlobalOptionsOfGraphAreInheritedBeforeHelp) {
  auto r = RunQuolmctl({"dev", "graph", "all", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Get all webpage metadata.\n"
            "\n"
            "Usage:\n"
            "\tquolmctl graph all [options] <href>\n"
            "\n"
            "Options:\n"
            "\t-f, --format   Output format for website metadata. (default: json)\n"
            "\t    --verbose  Enable verbose mode. (default: false)\n"
            "\t-h, --help     Display help information.\n"
            "\n");
}

// The same variable is set for both commands, so any difference between the two help screens comes
// from how each declares its theme option.
TEST(Shell, ThemeVariableSetsPackageDefaultButNotMigrate) {
  auto env = WithEnv({{"QUOLM_THEME", "themes/x/theme.json"}});
  auto package = RunQuolmctl({"theme", "package", "-h"}, env);
  EXPECT_NE(package.out.find("Path to the theme configuration file. (required) (env: QUOLM_THEME) "
                             "(default: themes/x/theme.json)"),
            std::string::npos)
      << package.out;
  auto migrate = RunQuolmctl({"theme", "migrate", "-h"}, env);
  // The newline straight after "(required)" is what proves the point: an environment note or a
  // default would stand between them.
  EXPECT_NE(migrate.out.find("\t-t, --theme        Path to the theme configuration file. "
                             "(required)\n"),
            std::string::npos)
      << migrate.out;
}

TEST(Shell, HandlerErrorsPrintAloneWithExitOne) {
  // A required option satisfied by its default passes validation; the handler's error is
  // printed alone, without help.
  auto r = RunQuolmctl({"theme", "ls", "--config="});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

}  // namespace
}  // namespace quolm
