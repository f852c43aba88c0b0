#include "cli/command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

namespace quolm::cli {
namespace {

OptionPtr Text(std::string name, std::string short_name = "", std::string def = "",
               std::string env = "") {
  auto o = std::make_shared<CommandOption>();
  o->name = std::move(name);
  o->short_name = std::move(short_name);
  o->default_value = std::move(def);
  o->env_name = std::move(env);
  o->description = "text";
  return o;
}

OptionPtr Switch(std::string name, std::string short_name = "", std::string def = "") {
  auto o = Text(std::move(name), std::move(short_name), std::move(def));
  o->boolean = true;
  return o;
}

Command MakeLeaf(CommandOptions options) {
  return Command(CommandConfig{"leaf", "A leaf.", "quolmctl leaf [options]", nullptr, nullptr},
                 std::move(options));
}

TEST(ParseArguments, PositionalsAndOptionsMixInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string config;
    std::string flag;
  };
  const Case cases[] = {
      {{}, {}, "site.yaml", "false"},
      {{"a", "-c", "x.yaml", "b", "--flag"}, {"a", "b"}, "x.yaml", "true"},
      // A value set before a positional stays when other options follow it.
      {{"-c", "one.yaml", "pos", "--flag"}, {"pos"}, "one.yaml", "true"},
      // The same option on both sides of a positional: the later value wins.
      {{"--config", "one", "pos", "-config=two"}, {"pos"}, "two", "false"},
      // One or two dashes, long or short, are equivalent.
      {{"--c", "v", "-flag=false"}, {}, "v", "false"},
      // "-" alone is positional; "--" ends the run and the next argument is positional.
      {{"-", "--", "-c", "--flag"}, {"-", "-c"}, "site.yaml", "true"},
      // A text option takes the following argument even when it begins with a dash.
      {{"-c", "-x"}, {}, "-x", "false"},
      // An empty value falls back to the default.
      {{"--config="}, {}, "site.yaml", "false"},
      {{"", "x"}, {"", "x"}, "site.yaml", "false"},
  };
  for (const auto& tc : cases) {
    Command c = MakeLeaf({Text("config", "c", "site.yaml"), Switch("flag", "f")});
    ASSERT_TRUE(c.ParseArguments(tc.args).ok()) << ::testing::PrintToString(tc.args);
    EXPECT_EQ(c.args().items(), tc.positional) << ::testing::PrintToString(tc.args);
    EXPECT_EQ(c.options().Get("config"), tc.config) << ::testing::PrintToString(tc.args);
    EXPECT_EQ(c.options().Get("flag"), tc.flag) << ::testing::PrintToString(tc.args);
  }
}

TEST(ParseArguments, ReportsParserErrorsInTheirWords) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"x", "-n=1"}, "flag provided but not defined: -n"},
      {{"---c"}, "bad flag syntax: ---c"},
      {{"-=v"}, "bad flag syntax: -=v"},
      {{"--config"}, "flag needs an argument: -config"},
      {{"--flag=maybe"}, "invalid boolean value \"maybe\" for -flag: parse error"},
      {{"-f=\xff"}, "invalid boolean value \"\\xff\" for -f: parse error"},
  };
  for (const auto& tc : cases) {
    Command c = MakeLeaf({Text("config", "c", "site.yaml"), Switch("flag", "f")});
    EXPECT_EQ(c.ParseArguments(tc.args).message(), tc.error);
  }
}

TEST(ParseArguments, AcceptsEveryBooleanWord) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    Command c = MakeLeaf({Switch("flag")});
    ASSERT_TRUE(c.ParseArguments({std::string("--flag=") + word}).ok());
    EXPECT_EQ(c.options().Get("flag"), "true") << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    Command c = MakeLeaf({Switch("flag", "", "true")});
    ASSERT_TRUE(c.ParseArguments({std::string("--flag=") + word}).ok());
    EXPECT_EQ(c.options().Get("flag"), "false") << word;
  }
}

TEST(Options, PrecedenceIsCommandLineThenEnvironmentThenDefault) {
  setenv("QUOLM_TEST_OPT", "from-env", 1);
  {
    Command c = MakeLeaf({Text("config", "c", "site.yaml", "QUOLM_TEST_OPT")});
    c.ParseEnvironment();
    ASSERT_TRUE(c.ParseArguments({}).ok());
    EXPECT_EQ(c.options().Get("config"), "from-env");
  }
  {
    Command c = MakeLeaf({Text("config", "c", "site.yaml", "QUOLM_TEST_OPT")});
    c.ParseEnvironment();
    ASSERT_TRUE(c.ParseArguments({"-c", "cli"}).ok());
    EXPECT_EQ(c.options().Get("config"), "cli");
  }
  setenv("QUOLM_TEST_OPT", "", 1);  // empty counts as unset
  {
    Command c = MakeLeaf({Text("config", "c", "site.yaml", "QUOLM_TEST_OPT")});
    c.ParseEnvironment();
    ASSERT_TRUE(c.ParseArguments({}).ok());
    EXPECT_EQ(c.options().Get("config"), "site.yaml");
  }
  unsetenv("QUOLM_TEST_OPT");
}

TEST(Options, GetOfUnknownNameIsEmptyAndUnsetSwitchIsFalse) {
  Command c = MakeLeaf({Switch("flag")});
  ASSERT_TRUE(c.ParseArguments({}).ok());
  EXPECT_EQ(c.options().Get("nope"), "");
  EXPECT_EQ(c.options().Get("flag"), "false");
}

TEST(Validate, RequiredFailsOnlyWithoutDefaultOrEnvironment) {
  auto required = Text("file", "f");
  required->required = true;
  Command c = MakeLeaf({required});
  ASSERT_TRUE(c.ParseArguments({"--file="}).ok());
  EXPECT_EQ(c.Validate().message(), "option \"--file\" is required");

  auto with_default = Text("config", "c", "site.yaml");
  with_default->required = true;
  Command d = MakeLeaf({with_default});
  ASSERT_TRUE(d.ParseArguments({"--config="}).ok());
  EXPECT_TRUE(d.Validate().ok());

  setenv("QUOLM_TEST_REQ", "x", 1);
  auto with_env = Text("file", "f", "", "QUOLM_TEST_REQ");
  with_env->required = true;
  Command e = MakeLeaf({with_env});
  e.ParseEnvironment();
  ASSERT_TRUE(e.ParseArguments({}).ok());
  EXPECT_TRUE(e.Validate().ok());
  unsetenv("QUOLM_TEST_REQ");
}

TEST(Help, FlagColumnIsLongestCellPlusOne) {
  auto config = Text("config", "c", "site.yaml", "QUOLM_CONFIG");
  config->description = "Path.";
  config->required = true;
  auto page = Text("incremental");
  page->description = "Incremental.";
  auto secret = Switch("help", "h");
  secret->description = "Display help information.";
  secret->secret = true;
  secret->required = true;
  CommandOptions options{config, page, secret};
  EXPECT_EQ(options.FlagColumnWidth(), 18u);
  EXPECT_EQ(options.Usage(),
            "\nOptions:\n"
            "\t-c, --config       Path. (required) (env: QUOLM_CONFIG) (default: site.yaml)\n"
            "\t    --incremental  Incremental.\n"
            "\t-h, --help         Display help information.\n");
}

TEST(Help, CommandHelpLayoutWithErrorLine) {
  auto sub = std::make_shared<Command>(CommandConfig{"ls", "List.", "u ls", nullptr, nullptr});
  auto longer =
      std::make_shared<Command>(CommandConfig{"inspect", "Inspect.", "u i", nullptr, nullptr});
  Command c(CommandConfig{"page", "Pages.", "quolmctl page [command]", nullptr, nullptr}, {},
            Commands{sub, longer});
  std::ostringstream out;
  EXPECT_EQ(c.Help(base::Error::New("boom"), out), 1);
  EXPECT_EQ(out.str(),
            "Pages.\n\nUsage:\n\tquolmctl page [command]\n"
            "\nAvailable commands:\n\tls       List.\n\tinspect  Inspect.\n"
            "\n\nError: boom\n");
}

struct Table : ColumnListable {
  std::vector<std::string> values;
  std::vector<std::string> ColumnValues(std::string_view) const override { return values; }
};

TEST(Lookup, SuggestsTheOneCloseNameAfterTheNotFoundLine) {
  Commands commands;
  for (const char* name : {"build", "deploy", "dev", "cms", "ls", "lookup"}) {
    commands.Add(std::make_shared<Command>(CommandConfig{name, "", "", nullptr, nullptr}));
  }
  struct Case {
    const char* word;
    const char* message;
  } cases[] = {
      {"biuld", "command \"biuld\" not found\ndid you mean \"build\"?"},  // a swap
      {"Deploy", "command \"Deploy\" not found\ndid you mean \"deploy\"?"},
      {"deplyo", "command \"deplyo\" not found\ndid you mean \"deploy\"?"},
      {"lokup", "command \"lokup\" not found\ndid you mean \"lookup\"?"},
      {"dep", "command \"dep\" not found\ndid you mean \"dev\"?"},
      {"cm", "command \"cm\" not found\ndid you mean \"cms\"?"},
      {"ms", "command \"ms\" not found"},  // "ls" and "cms" are both one away
      {"l", "command \"l\" not found\ndid you mean \"ls\"?"},
      {"blld", "command \"blld\" not found"},  // two edits in a short word
      {"xs", "command \"xs\" not found\ndid you mean \"ls\"?"},
      {"", "command \"\" not found"},
  };
  for (const Case& c : cases) {
    auto r = commands.Lookup(c.word);
    ASSERT_FALSE(r.ok()) << c.word;
    EXPECT_EQ(r.error().message(), c.message) << c.word;
  }
  EXPECT_TRUE(commands.Lookup("dev").ok());
}

TEST(ColumnWidth, LongestCellInBytesPlusPadding) {
  Command c = MakeLeaf({});
  Table empty;
  EXPECT_EQ(c.ColumnWidth(empty, "path", 0), 1u);
  Table t;
  t.values = {"a", "héllo", "abc"};
  EXPECT_EQ(c.ColumnWidth(t, "path", 0), 7u);
  EXPECT_EQ(c.ColumnWidth(t, "path", 3), 9u);
}

}  // namespace
}  // namespace quolm::cli
