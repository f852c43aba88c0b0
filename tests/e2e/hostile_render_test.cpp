// Hostile input against the build and `dev render`, group one: input that used to hang the
// program or exhaust memory (template fan-out, devices and FIFOs as data files, plugin
// results and built-ins, wide Markdown tables, pages with thousands of tags). Each run is
// bounded in time and memory, must end with a clear error and must change nothing outside
// the website.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/hostile_support.h"

namespace quolm::hostile {
namespace {

using testing::ReadFileOrDie;
using testing::TempDir;

ProcessResult BuildSite(const std::string& site, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"build", "-c", site + "/site.yaml", "--id", "b1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunBounded(args, Clean());
}

std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

struct FanOut {
  std::vector<std::pair<std::string, std::string>> files;  // relative to the site
  const char* culprit;                                     // the directive in the message
};

// Builds a site holding `c`'s files and a page with the layout "boom"; the page must fail
// with the budget's error, naming the layout and the directive.
void ExpectFanOutFails(const FanOut& c) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  for (const auto& [rel, content] : c.files) Write(site + "/" + rel, content);
  Write(site + "/content/boom/index.md", "---\ntitle: Boom\nlayout: boom\nthree: [1, 2, 3]\n---\n");
  const auto before = Outside(dir);
  auto r = BuildSite(site);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "failed to generate \"content/boom/index.md\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "layout \"boom\": ")) << r.out;
  EXPECT_TRUE(Contains(r.out, c.culprit)) << r.out;
  EXPECT_TRUE(Contains(r.out, "exceeds the render budget of 1000000 nodes per page")) << r.out;
  EXPECT_EQ(Outside(dir), before);
}

TEST(HostileRender, FragmentIncludingItselfTwiceFailsAtTheRenderBudget) {
  ExpectFanOutFails(
      {{{"fragments/loop.html",
         "<p qm-include=\"fragments/loop\"></p><p qm-include=\"fragments/loop\"></p>"},
        {"layouts/boom.html",
         "<html><body><div qm-include=\"fragments/loop\"></div></body></html>"}},
       "qm-include=\"fragments/loop\""});
}

TEST(HostileRender, FragmentsIncludingEachOtherTwiceFailAtTheRenderBudget) {
  ExpectFanOutFails(
      {{{"fragments/a.html",
         "<i qm-include=\"fragments/b\"></i><i qm-include=\"fragments/b\"></i>"},
        {"fragments/b.html",
         "<b qm-include=\"fragments/a\"></b><b qm-include=\"fragments/a\"></b>"},
        {"layouts/boom.html", "<html><body><div qm-include=\"fragments/a\"></div></body></html>"}},
       "qm-include=\"fragments/"});
}

TEST(HostileRender, ChainOfFragmentsEachIncludingTheNextTwiceFailsAtTheRenderBudget) {
  FanOut chain{{}, "qm-include=\"fragments/f"};
  for (int i = 0; i < 25; ++i) {
    std::string next = "fragments/f" + std::to_string(i + 1);
    chain.files.push_back(
        {"fragments/f" + std::to_string(i) + ".html",
         "<span qm-include=\"" + next + "\"></span><span qm-include=\"" + next + "\"></span>"});
  }
  chain.files.push_back({"fragments/f25.html", "<em>leaf</em>"});
  chain.files.push_back(
      {"layouts/boom.html", "<html><body><div qm-include=\"fragments/f0\"></div></body></html>"});
  ExpectFanOutFails(chain);
}

TEST(HostileRender, NestedIterationsFailAtTheRenderBudget) {
  std::string nested;
  for (int i = 0; i < 30; ++i) {
    nested += "<div qm-each=\"v" + std::to_string(i) + " in ${ page.three }\">";
  }
  nested += "x";
  for (int i = 0; i < 30; ++i) nested += "</div>";
  ExpectFanOutFails(
      {{{"layouts/boom.html", "<html><body>" + nested + "</body></html>"}}, "qm-each=\"v"});
}

// A data file of 400 KB whose one anchor is used 2,500 times spells out a gigabyte as text: the
// page fails naming the variable instead of building that text.
TEST(HostileRender, ValuesThatSpellOutGigabytesFailThePage) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const std::string yaml =
      "base: &b " + std::string(400 * 1024, 'a') + "\nlist: [" + Repeat("*b, ", 2499) + "*b]\n";
  Write(site + "/data/big.yaml", yaml);
  const std::pair<const char*, const char*> cases[] = {
      {"<p qm-apply>${ data.big.list }</p>", "the value of \"${ data.big.list }\" takes more"},
      {"<p qm-apply>${ text(data.big.list) }</p>", "the value of \"text\" takes more"},
      {"<p qm-attrs=\"${ data.big }\"></p>", "\"list\" takes more than 268435456 bytes"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    Write(site + "/layouts/boom.html", std::string("<html><body>") + body + "</body></html>");
    Write(site + "/content/boom/index.md", "---\ntitle: Boom\nlayout: boom\n---\n");
    const auto before = Outside(dir);
    auto r = BuildSite(site);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, message)) << r.out;
    EXPECT_EQ(Outside(dir), before);
  }
}

TEST(HostileRender, DevicesAndFifosAreNeverReadAsSettingsThemeOrData) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const auto before = Outside(dir);

  // The settings file as a device, then as a FIFO nobody writes to.
  fs::rename(site + "/site.yaml", site + "/real.yaml");
  fs::create_symlink("/dev/zero", site + "/site.yaml");
  auto device = BuildSite(site);
  EXPECT_EQ(device.exit_code, 1) << device.out << device.err;
  EXPECT_TRUE(Contains(device.out, "site.yaml: not a regular file")) << device.out;
  fs::remove(site + "/site.yaml");
  ASSERT_EQ(::mkfifo((site + "/site.yaml").c_str(), 0644), 0);
  auto fifo = BuildSite(site);
  EXPECT_EQ(fifo.exit_code, 1) << fifo.out << fifo.err;
  EXPECT_TRUE(Contains(fifo.out, "site.yaml: not a regular file")) << fifo.out;
  fs::remove(site + "/site.yaml");
  fs::rename(site + "/real.yaml", site + "/site.yaml");

  // theme.json as a device: named in the theme warning, and the build goes on without it.
  fs::remove(site + "/theme.json");
  fs::create_symlink("/dev/zero", site + "/theme.json");
  auto theme = BuildSite(site);
  EXPECT_TRUE(Contains(theme.out, "theme.json: not a regular file")) << theme.out;
  EXPECT_NE(theme.exit_code, 124);

  // dev render data files.
  ASSERT_EQ(::mkfifo(dir.Join("data.yaml").c_str(), 0644), 0);
  for (const std::string& data : {std::string("/dev/zero"), dir.Join("data.yaml")}) {
    auto r = RunBounded({"dev", "render", "-d", data, "-l", "layouts/default"}, Clean(site));
    EXPECT_EQ(r.exit_code, 1) << data << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, data + ": not a regular file")) << r.out;
  }
  // dev mimetype: only a regular file is sniffed; a FIFO nobody writes to used to hang it.
  for (const std::string& path : {std::string("/dev/zero"), dir.Join("data.yaml")}) {
    auto r = RunBounded({"dev", "mimetype", path}, Clean(site));
    EXPECT_EQ(r.exit_code, 1) << path << r.out << r.err;
    EXPECT_EQ(r.out, "read " + path + ": not a regular file\n") << r.out;
  }
  fs::remove(dir.Join("data.yaml"));
  EXPECT_EQ(Outside(dir), before);
}

struct PluginCase {
  const char* name;
  const char* script;    // data/probe.js, a computed-data script
  const char* expected;  // in the output: the error, or the rendered value
  int exit_code;
};

TEST(HostilePlugins, StandardBuiltInsOnlyAndBoundedResults) {
  const PluginCase cases[] = {
      {"no WebAssembly", "export default function () { return {kind: typeof WebAssembly}; }",
       "<p>undefined</p>", 0},
      {"a big string repeated to 2 GB of text is refused",
       "export default function () { return {kind: new Array(200000).fill('x'.repeat(10000))}; }",
       "cannot convert the plugin result: value refers to more than 268435456 bytes of text", 1},
      {"distinct strings are bounded by the bytes they take",
       "export default function () { "
       "return {kind: Array.from({length: 20000}, (_, i) => 'x'.repeat(10000) + i)}; }",
       "cannot convert the plugin result: value holds more than 134217728 bytes of text", 1},
      {"deep JSON.parse is refused before the deadline",
       "export default function () { const n = 3000000; "
       "return {kind: JSON.parse('['.repeat(n) + ']'.repeat(n))}; }",
       "JSON nested more than 1000 levels deep", 1},
      {"JSON.parse still parses",
       "export default function () { "
       "return {kind: JSON.parse('{\"a\": [1, {\"b\": \"[\"}]}').a[1].b}; }",
       "<p>[</p>", 0},
  };
  for (const PluginCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string site = MakeSite(dir);
    Write(site + "/data/probe.js", c.script);
    Write(site + "/layouts/default.html",
          "<html><body><p qm-apply>${ data.probe.kind }</p></body></html>");
    const auto before = Outside(dir);
    auto r = BuildSite(site);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.exit_code == 0) {
      EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/b1/index.html"), c.expected));
    } else {
      EXPECT_TRUE(Contains(r.out, c.expected)) << r.out;
    }
    EXPECT_EQ(Outside(dir), before);
  }
}

// 250 MB of text that is one string referenced 26,000 times (also when each reference is
// made separately) is held once: the build fits in 600 MiB of address space, where the
// program's own needs leave no room for a copy per reference.
TEST(HostilePlugins, RepeatedStringsInAResultAreHeldOnce) {
  for (const char* make : {"new Array(26000).fill('x'.repeat(10000))",
                           "Array.from({length: 26000}, () => 'x'.repeat(10000))"}) {
    SCOPED_TRACE(make);
    TempDir dir;
    const std::string site = MakeSite(dir);
    Write(site + "/data/probe.js",
          std::string("export default function () { return {kind: ") + make + "}; }");
    Write(site + "/layouts/default.html",
          "<html><body><p qm-apply>${ data.probe.kind.length() } "
          "${ data.probe.kind.26000.length() }</p></body></html>");
    auto r = RunBounded({"build", "-c", site + "/site.yaml", "--id", "b1"}, Clean(), 600 * 1024);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/b1/index.html"), "<p>26000 10000</p>"));
  }
}

TEST(HostilePlugins, NoRegExpStateSurvivesAnEvaluation) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // Computed-data scripts run in name order, on the same pooled engine.
  Write(site + "/data/a.js",
        "export default function () { /(hunter2)/.exec('password: hunter2'); return {}; }");
  Write(site + "/data/b.js",
        "export default function () { return {leak: [RegExp.$1, RegExp.input, RegExp.lastMatch, "
        "RegExp['$_']].map(String).join(',')}; }");
  Write(site + "/layouts/default.html",
        "<html><body><p qm-apply>${ data.b.leak }</p></body></html>");
  auto r = BuildSite(site);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string page = ReadFileOrDie(site + "/builds/b1/index.html");
  EXPECT_TRUE(Contains(page, "<p>undefined,undefined,undefined,undefined</p>")) << page;
  EXPECT_FALSE(Contains(page, "hunter2"));
}

TEST(HostileMarkdown, WideTablesFailQuicklyAndOrdinaryTablesConvert) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // 40,000 columns by 5 rows, 560 KB: the table parser would take tens of seconds.
  std::string wide =
      "---\ntitle: Wide\n---\n\n" + Repeat("|a", 40000) + "|\n" + Repeat("|-", 40000) + "|\n";
  for (int i = 0; i < 3; ++i) wide += Repeat("|b", 40000) + "|\n";
  Write(site + "/content/wide/index.md", wide);
  const auto before = Outside(dir);
  auto r = BuildSite(site);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "markdown: tables too large to convert at line ")) << r.out;
  EXPECT_EQ(Outside(dir), before);

  std::string ordinary = "---\ntitle: Table\n---\n\n| n | square |\n|---|---:|\n";
  for (int i = 1; i <= 2000; ++i) {
    ordinary += "| " + std::to_string(i) + " | " + std::to_string(i * i) + " |\n";
  }
  Write(site + "/content/wide/index.md", ordinary);
  auto ok = BuildSite(site);
  ASSERT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  const std::string page = ReadFileOrDie(site + "/builds/b1/wide/index.html");
  EXPECT_TRUE(Contains(page, "<td align=\"right\">4000000</td>")) << page.substr(0, 2000);
}

TEST(HostileTags, TooManyTagsOrTagsThatAreNotOneSegmentFailNamingPageAndTag) {
  struct TagCase {
    std::string front_matter;
    std::string expected;
  };
  std::string many = "tags: [";
  for (int i = 0; i < 1001; ++i) many += (i ? ", t" : "t") + std::to_string(i);
  many += "]";
  const TagCase cases[] = {
      {many, "page \"content/tagged/index.md\" has 1001 tags, more than the limit of 1000"},
      {"tags: ['..']", "page \"content/tagged/index.md\": tag \"..\" is not a valid tag name"},
      {"tags: ['a/../../b']",
       "page \"content/tagged/index.md\": tag \"a/../../b\" is not a valid tag name"},
      {"tags: ['/settings']",
       "page \"content/tagged/index.md\": tag \"/settings\" is not a valid tag name"},
      {"tags: ['a\\b']", "tag \"a\\\\b\" is not a valid tag name"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir dir;
    const std::string site = MakeSite(dir);
    Write(site + "/content/tagged/index.md", "---\ntitle: Tagged\n" + c.front_matter + "\n---\n");
    const auto before = Outside(dir);
    auto r = BuildSite(site);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.expected)) << r.out;
    EXPECT_FALSE(fs::exists(site + "/builds/b1/index.html"));
    EXPECT_EQ(Outside(dir), before);
  }
}

}  // namespace
}  // namespace quolm::hostile
