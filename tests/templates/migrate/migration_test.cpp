/*
 * Builds small themes in temporary directories, runs complete migrations over them and checks the
 * returned error, the status counters, the printed report, the prompts and the files left on disk.
 * RunMigration is the common path: it sets up a Migration, feeds the answers in as a stream and
 * gathers the results in an Outcome. Tests of the rewrites pass no rules and get the built-in
 * ones, while MarkRule is used where proposal flags or a failing Apply matter. Some tests run
 * repeatedly over one theme, so later runs see what earlier ones wrote.
 */
#include "templates/migrate/migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "document/serialize.h"
#include "support/process.h"

namespace quolm::templates::migrate {
namespace {

using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::TempDir;

// Run returns a status together with its error, and both are kept because an interrupted run still
// has counters and a report to check.
struct Outcome {
  Status status;
  Error err;
  std::string prompts;
  std::string report;
};

// An empty rule list leaves the built-in rewrites in force, and an empty output directory makes
// the run edit the theme in place. The streams are locals that Migration only points to, so their
// text is copied out before returning.
Outcome RunMigration(const std::string& theme, std::string answers = "", bool interactive = false,
                     std::vector<std::shared_ptr<const Rule>> rules = {}, std::string output = "") {
  std::istringstream in(answers);
  std::ostringstream out;
  Migration m;
  m.theme_path = theme;
  m.output_dir = output;
  m.interactive = interactive;
  m.input = &in;
  m.output = &out;
  m.rules = std::move(rules);
  auto [status, err] = m.Run();
  std::ostringstream report;
  // The status is printed even when Run failed, so interrupted runs can be checked through their
  // report. A fatal ASSERT would not compile here, since the function returns a value.
  EXPECT_TRUE(status.Print(report).ok());
  return {status, err, out.str(), report.str()};
}

TEST(Migration, NonInteractiveRunMigratesEveryFileAndReports) {
  TempDir dir;
  dir.Write("theme.json", R"({"config": {"blocks_dir": "parts"}})");
  dir.Write("layouts/a.html",
            "<!DOCTYPE html><html><head></head><body><p qm-not=\"x\">a</p>"
            "<h1 qm-content=\"t\">T</h1></body></html>");
  dir.Write("layouts/notes.txt", "<p qm-not=\"x\"></p>");
  dir.Write("fragments/rows.html", "<tr><td qm-content=\"c\">d</td></tr>\n");
  dir.Write("parts/b.html", "<b>plain</b>");
  ::chmod(dir.Join("layouts/a.html").c_str(), 0640);

  Outcome o = RunMigration(dir.Join("theme.json"));
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_TRUE(o.status.Complete());
  // The whole report is compared, so line order counts as well. The page gives two rewrites and
  // the table row one, hence 3 migrated; the block without directives is scanned but unchanged,
  // hence 3 files scanned and 2 changed.
  EXPECT_EQ(o.report,
            "migrated layouts/a.html [qm-not], [data-qm-not] <p>: migrated deprecated qm-not to "
            "repeated qm-if conditions\n"
            "migrated layouts/a.html [qm-content], [data-qm-content] <h1>: migrated legacy "
            "qm-content to template output\n"
            "migrated fragments/rows.html [qm-content], [data-qm-content] <td>: migrated legacy "
            "qm-content to template output\n"
            "files: 3 scanned, 2 changed\n"
            "results: 3 migrated, 0 warned, 0 declined, 0 unresolved, 0 failed\n"
            "optional: 0 found, 0 removed, 0 retained\n"
            "result: complete\n");
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/a.html")),
            "<!DOCTYPE html><html><head></head><body><p qm-if=\"!${ x }\">a</p>"
            "<h1 qm-apply=\"\">${ t, \"T\" }</h1></body></html>");
  // Table rows keep their place in a fragment.
  EXPECT_EQ(ReadFileOrDie(dir.Join("fragments/rows.html")),
            "<tr><td qm-apply=\"\">${ c, \"d\" }</td></tr>\n");
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/notes.txt")), "<p qm-not=\"x\"></p>");
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("layouts/a.html").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Rewriting the page must not reset
  // the 0640 mode set before the run.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Migration, ManualElementsLeaveTheRunIncomplete) {
  TempDir dir;
  dir.Write("theme.json", "{}");
  dir.Write("blocks/card.html", "<a qm-attrs=\"page.attrs\">x</a>");
  Outcome o = RunMigration(dir.Join("theme.json"));
  // An element that needs manual work is not a run error: the error stays empty while Complete()
  // turns false, so a caller must look at both.
  ASSERT_TRUE(o.err.ok());
  EXPECT_FALSE(o.status.Complete());
  EXPECT_EQ(o.report.substr(0, o.report.find('\n')),
            "unresolved blocks/card.html [qm-attrs]:not([qm-attrs^=\"${\"]), "
            "[data-qm-attrs]:not([data-qm-attrs^=\"${\"]) <a>: legacy qm-attrs must be manually "
            "converted to a map-valued ${ ... } expression");
  EXPECT_NE(o.report.find("result: incomplete\n"), std::string::npos);
  EXPECT_EQ(ReadFileOrDie(dir.Join("blocks/card.html")), "<a qm-attrs=\"page.attrs\">x</a>");
}

TEST(Migration, InteractiveAnswers) {
  TempDir dir;
  dir.Write("theme.json", "{}");
  // Four candidates in three files, met in the order a, b, c, d. The answers map to them as y for
  // a, maybe and then n for b, an empty line for c and q for d, which gives 1 migrated and 2
  // declined.
  dir.Write("layouts/a.html", "<html><body><p qm-not=\"a\"></p></body></html>");
  dir.Write("layouts/b.html", "<html><body><p qm-not=\"b\"></p><p qm-not=\"c\"></p></body></html>");
  dir.Write("layouts/c.html", "<html><body><p qm-not=\"d\"></p></body></html>");
  const std::string b = ReadFileOrDie(dir.Join("layouts/b.html"));
  const std::string c = ReadFileOrDie(dir.Join("layouts/c.html"));

  // y applies; an unknown answer asks again; n and an empty line decline; q stops.
  Outcome o = RunMigration(dir.Join("theme.json"), "y\nmaybe\nn\n\nq\n", true);
  EXPECT_TRUE(o.err.Is(ErrInterrupted()));
  EXPECT_TRUE(o.status.interrupted);
  EXPECT_EQ(o.status.counters.migrated, 1);
  EXPECT_EQ(o.status.counters.declined, 2);
  EXPECT_NE(o.report.find("result: interrupted\n"), std::string::npos);
  EXPECT_EQ(o.prompts.find("Migration candidate for [qm-not], [data-qm-not] in layouts/a.html:\n"
                           "migrated deprecated qm-not to repeated qm-if conditions\nbefore:\n"
                           "<p qm-not=\"a\"></p>\nafter:\n<p qm-if=\"!${ a }\"></p>\n[y/N/q] "),
            0u)
      << o.prompts;
  EXPECT_NE(o.prompts.find("[y/N/q] [y/N/q] "), std::string::npos);
  // The approved file is written although the run is stopped later. Serialising the parsed page
  // adds the empty head element, so a file with declined changes must not be rewritten: the
  // comparisons with b and c would show the added head.
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/a.html")),
            "<html><head></head><body><p qm-if=\"!${ a }\"></p></body></html>");
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/b.html")), b);
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/c.html")), c);

  // The end of input, even right after an unterminated line, stops the run too.
  for (std::string answers : {"", "\n\ny"}) {
    // The run above already migrated a.html, so three candidates remain. With no input the run
    // stops at the first; with two empty lines b and c are declined, and the y without a newline
    // must not count as approval of d, or the run would end uninterrupted.
    Outcome eof = RunMigration(dir.Join("theme.json"), answers, true);
    EXPECT_TRUE(eof.err.Is(ErrInterrupted())) << answers;
    EXPECT_TRUE(eof.status.interrupted);
  }
}

TEST(Migration, ManualPauseInInteractiveRuns) {
  TempDir dir;
  dir.Write("theme.json", "{}");
  dir.Write("layouts/a.html", "<html><body><i qm-debug=\"page.data\"></i></body></html>");
  // The x is not accepted and the prompt is shown again; the empty line then continues, and the
  // element still counts as unresolved.
  Outcome o = RunMigration(dir.Join("theme.json"), "x\n\n", true);
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(o.status.counters.unresolved, 1);
  EXPECT_NE(o.prompts.find("<i qm-debug=\"page.data\"></i>\n[Enter/q] [Enter/q] "),
            std::string::npos)
      << o.prompts;
}

// Marks elements with x-mark; proposal and apply behaviour set per test.
class MarkRule : public Rule {
 public:
  bool auto_apply = true;
  bool optional = false;
  bool with_preview = true;
  std::string fail_on;  // Apply fails on the element whose x-mark has this value

  // The selector [x-mark] guarantees that the attribute is found. The check comes before the
  // change, so a failing element is left unmarked. x-mark itself stays, so a marked element
  // matches again in a later run.
  Error Apply(Candidate& c) const override {
    if (c.element->FindAttribute("x-mark")->value == fail_on) return Error::New("cannot apply");
    c.element->mutable_attributes().push_back({"", "x-done", ""});
    return Error();
  }
  // The preview is the candidate element itself rather than a changed copy, which is enough for
  // tests that look at flags and counters.
  base::Result<std::optional<Proposal>> Propose(const Candidate& c) const override {
    return std::optional<Proposal>(
        Proposal{with_preview ? c.element : nullptr, "marked", auto_apply, optional});
  }
  std::vector<std::string> Selectors() const override { return {"[x-mark]"}; }
  std::string TypeName() const override { return "migrate.MarkRule"; }
};

TEST(Migration, ProposalKindsAndFailedApplies) {
  TempDir dir;
  dir.Write("theme.json", "{}");
  const std::string page =
      "<html><head></head><body><p x-mark=\"1\"></p><p x-mark=\"2\"></p><p x-mark=\"3\"></p>"
      "</body></html>";
  dir.Write("layouts/a.html", page);

  auto rule = std::make_shared<MarkRule>();
  rule->fail_on = "2";
  // Only element 2 fails, yet nothing counts as migrated and the page keeps its text: one failed
  // Apply discards the changes to the whole file.
  Outcome failed = RunMigration(dir.Join("theme.json"), "", false, {rule});
  EXPECT_EQ(failed.report.substr(0, failed.report.find('\n')),
            "failed layouts/a.html: cannot apply");
  EXPECT_EQ(failed.status.counters.migrated, 0);
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/a.html")), page);

  auto manual = std::make_shared<MarkRule>();
  manual->auto_apply = false;
  Outcome unresolved = RunMigration(dir.Join("theme.json"), "", false, {manual});
  EXPECT_EQ(unresolved.status.counters.unresolved, 3);
  EXPECT_NE(unresolved.report.find(": migration proposal requires interactive approval\n"),
            std::string::npos);

  auto optional = std::make_shared<MarkRule>();
  optional->auto_apply = false;
  optional->optional = true;
  // Without optional, the same proposals were unresolved because nobody could approve them. With
  // it the three elements are retained instead, and the run still counts as complete.
  Outcome kept = RunMigration(dir.Join("theme.json"), "", false, {optional});
  EXPECT_TRUE(kept.status.Complete());
  EXPECT_NE(kept.report.find("optional layouts/a.html [x-mark] <p>: optional migration retained; "
                             "use --interactive to apply\n"),
            std::string::npos);
  EXPECT_NE(kept.report.find("optional: 3 found, 0 removed, 3 retained\nresult: complete\n"),
            std::string::npos);
  // Answers y, n, y for elements 1, 2 and 3 give 2 removed and 1 retained; a refused optional
  // change leaves the run complete.
  Outcome removed = RunMigration(dir.Join("theme.json"), "y\nn\ny\n", true, {optional});
  EXPECT_NE(removed.report.find("optional: 3 found, 2 removed, 1 retained\nresult: complete\n"),
            std::string::npos)
      << removed.report;

  auto blind = std::make_shared<MarkRule>();
  blind->with_preview = false;
  Outcome no_preview = RunMigration(dir.Join("theme.json"), "", false, {blind});
  EXPECT_EQ(no_preview.status.counters.failed, 3);
  EXPECT_NE(no_preview.report.find(": rule returned a proposal without a preview element\n"),
            std::string::npos);
}

TEST(Migration, OutputDirectory) {
  TempDir dir;
  dir.Write("theme/theme.json", "{}");
  dir.Write("theme/layouts/a.html", "<html><body><p qm-not=\"a\"></p></body></html>");
  const auto source = ReadTree(dir.Join("theme"));

  // Output inside the theme root and output around it are both refused, as either would let the
  // copy and its source overlap.
  Outcome inside = RunMigration(dir.Join("theme/theme.json"), "", false, {}, dir.Join("theme/out"));
  EXPECT_EQ(inside.err.message(), "output directory \"" + dir.Join("theme/out") +
                                      "\" must be disjoint from theme root \"" + dir.Join("theme") +
                                      "\"");
  Outcome around = RunMigration(dir.Join("theme/theme.json"), "", false, {}, dir.path());
  EXPECT_NE(around.err.message().find("must be disjoint"), std::string::npos);
  dir.Write("full/x", "");
  Outcome full = RunMigration(dir.Join("theme/theme.json"), "", false, {}, dir.Join("full"));
  EXPECT_EQ(full.err.message(), "output directory \"" + dir.Join("full") + "\" is not empty");

  Outcome copied = RunMigration(dir.Join("theme/theme.json"), "", false, {}, dir.Join("new/out"));
  ASSERT_TRUE(copied.err.ok()) << copied.err.message();
  EXPECT_EQ(ReadTree(dir.Join("theme")), source);
  EXPECT_EQ(ReadFileOrDie(dir.Join("new/out/layouts/a.html")),
            "<html><head></head><body><p qm-if=\"!${ a }\"></p></body></html>");
  EXPECT_EQ(ReadFileOrDie(dir.Join("new/out/theme.json")), "{}");
}

TEST(Migration, UnusableThemes) {
  TempDir dir;
  EXPECT_EQ(RunMigration("").err.message(), "theme configuration path is required");
  EXPECT_EQ(RunMigration(dir.path()).err.message(),
            "theme configuration \"" + dir.path() + "\" is not a regular file");
  dir.Write("theme.json", "{\"config\": {\"layouts_dir\": \"../x\"}}");
  EXPECT_EQ(RunMigration(dir.Join("theme.json")).err.message(),
            "validate theme configuration \"" + dir.Join("theme.json") +
                "\": theme.config.layouts_dir: file path \"../x\" is not a valid relative path");
  dir.Write("theme.json", "{");
  EXPECT_EQ(
      RunMigration(dir.Join("theme.json")).err.message().rfind("parse theme configuration", 0), 0u);
}

TEST(Migration, UnparsableFileFailsAndTheRunGoesOn) {
  TempDir dir;
  dir.Write("theme.json", "{}");
  std::string deep;
  // None of the tags is closed, so the elements nest 20000 deep, which the parser is expected to
  // refuse.
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  dir.Write("layouts/deep.html", deep);
  dir.Write("layouts/ok.html", "<html><body><p qm-not=\"a\"></p></body></html>");
  Outcome o = RunMigration(dir.Join("theme.json"));
  // A file that cannot be parsed is recorded as a failure, not returned as an error, so ok.html is
  // still migrated.
  ASSERT_TRUE(o.err.ok());
  EXPECT_EQ(o.status.counters.migrated, 1);
  EXPECT_GE(o.status.counters.failed, 1);
  EXPECT_EQ(o.report.rfind("failed layouts/deep.html: parse HTML: ", 0), 0u) << o.report;
  EXPECT_EQ(ReadFileOrDie(dir.Join("layouts/deep.html")), deep);
}

}  // namespace
}  // namespace quolm::templates::migrate
