// Live reload seen from a real browser: the starter website exactly as `cms new website` makes
// it, Content-Security-Policy included, served by `dev server` and edited while a page is open.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/background.h"
#include "support/browser.h"
#include "support/e2e.h"
#include "support/process.h"
#include "support/web_server.h"

namespace quolm {
namespace {

using std::chrono::seconds;
using testing::Browser;
using testing::ReadFileOrDie;
using testing::TempDir;

// The first build of the starter runs on a busy machine; it ends as soon as the line appears.
constexpr seconds kStart(90);
// After an edit: one scan (every second), one rebuild of a handful of pages, one reload.
constexpr seconds kReload(8);

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string BodyHas(const std::string& text) {
  return "return document.readyState === 'complete' && document.body.innerText.includes('" + text +
         "');";
}

// The live reload test is only as good as the driver's view of what went wrong in the page.
TEST(BrowserReload, TheDriverSeesPolicyViolationsFailedRequestsAndConsoleWarnings) {
  testing::WebServer web([](const testing::WebRequest& request) {
    if (request.path == "/") {
      return testing::WebServer::Html(
          "<!DOCTYPE html><html><head>"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">"
          "<script src=\"/log.js\"></script><script src=\"/missing.js\"></script>"
          "</head><body><p>Page.</p><script>document.title = 'inline';</script></body></html>");
    }
    testing::WebResponse r;
    if (request.path == "/log.js") {
      r.headers = {{"Content-Type", "text/javascript"}};
      r.body = "console.debug('only chatter'); console.warn('a real warning');";
    } else {
      r.status = 404;
      r.reason = "Not Found";
    }
    return r;
  });
  Browser browser;
  ASSERT_TRUE(browser.ok());
  ASSERT_TRUE(browser.Open(web.Origin() + "/"));
  const std::vector<std::string> expected = {
      "console WARNING: ",
      "a real warning",
      "policy violation: script-src-elem refused inline in " + web.Origin() + "/",
      "failed request: " + web.Origin() + "/missing.js: status 404",
  };
  std::string seen;
  auto all_seen = [&] {
    for (const auto& part : expected) {
      if (seen.find(part) == std::string::npos) return false;
    }
    return true;
  };
  // Violation events reach the log a moment after the load.
  for (int i = 0; i < 50 && !all_seen(); ++i) {
    seen += Lines(browser.TakeProblems());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(all_seen()) << seen;
  EXPECT_EQ(seen.find("only chatter"), std::string::npos) << seen;
  EXPECT_EQ(browser.Eval("return document.title;"), "") << "the inline script ran";
}

TEST(BrowserReload, TheStarterWebsiteFollowsEditsErrorsWarningsAndStyleChangesInTheBrowser) {
  TempDir dir;
  std::string root = dir.Join("site");
  auto created = testing::RunQuolmctl(
      {"cms", "new", "website", root, "--baseurl", "http://127.0.0.1/", "--title", "Starter"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;

  int port = testing::FreeLoopbackPort();
  auto server =
      testing::StartQuolmctl({"dev", "server", "-c", root + "/site.yaml", "--id", "dev", "--host",
                              "127.0.0.1", "--port", std::to_string(port), "--interval", "1"});
  ASSERT_TRUE(server->WaitForOutput("build \"dev\" completed", kStart)) << server->Output();
  Browser browser;
  ASSERT_TRUE(browser.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  // The home page loads with every script, style sheet and request the policy allows.
  ASSERT_TRUE(browser.Open(base + "/"));
  ASSERT_TRUE(browser.WaitFor("return document.readyState === 'complete'", kReload));
  auto problems = browser.TakeProblems();
  EXPECT_TRUE(problems.empty()) << "on loading the home page:" << Lines(problems);

  // A content edit reaches the open page.
  std::string home = root + "/content/index.md";
  testing::WriteFile(home, ReadFileOrDie(home) + "\nFreshly edited text.\n");
  ASSERT_TRUE(browser.WaitFor(BodyHas("Freshly edited text."), kReload))
      << "the edited text never reached the page; browser:" << Lines(browser.TakeProblems())
      << "\nserver:\n"
      << server->Output();

  // A broken layout fails the build: its error shows over the page.
  std::string layout_path = root + "/layouts/default.html";
  std::string layout = ReadFileOrDie(layout_path);
  const std::string heading = "<h1 qm-apply>${ page.title, site.title }</h1>";
  testing::WriteFile(layout_path,
                     Replaced(layout, heading, "<h1 qm-apply>${ page.title, site.title </h1>"));
  ASSERT_TRUE(
      browser.WaitFor("var e = document.getElementById('qm-build-error');"
                      "return !!e && e.textContent.includes('default.html');",
                      kReload))
      << "no error over the page; browser:" << Lines(browser.TakeProblems()) << "\nserver:\n"
      << server->Output();

  // Mending it brings the page back: the overlay goes, the mended layout's text comes.
  testing::WriteFile(layout_path, Replaced(layout, heading, heading + "<p>Layout mended.</p>"));
  ASSERT_TRUE(
      browser.WaitFor("return !document.getElementById('qm-build-error') && "
                      "document.body.innerText.includes('Layout mended.') && "
                      "document.body.innerText.includes('Freshly edited text.');",
                      kReload))
      << "the page did not recover; browser:" << Lines(browser.TakeProblems()) << "\nserver:\n"
      << server->Output();

  // A style-only change swaps the style sheets in place: the page is not loaded again.
  ASSERT_TRUE(browser.WaitFor("return document.readyState === 'complete'", kReload));
  ASSERT_EQ(browser.Eval("window.qmMark = 'kept'; return window.qmMark;"), "kept");
  std::string css_path = root + "/static/css/style.css";
  testing::WriteFile(css_path,
                     ReadFileOrDie(css_path) + "\nbody { outline: 3px solid rgb(1, 2, 3); }\n");
  ASSERT_TRUE(browser.WaitFor(
      "return getComputedStyle(document.body).outlineColor === 'rgb(1, 2, 3)';", kReload))
      << "the new style never applied; browser:" << Lines(browser.TakeProblems()) << "\nserver:\n"
      << server->Output();
  EXPECT_EQ(browser.Eval("return window.qmMark || 'lost';"), "kept") << "the page was reloaded";
  EXPECT_EQ(browser.Eval("return [...document.querySelectorAll('link[rel=stylesheet]')]"
                         ".some(l => new URL(l.href).searchParams.has('qm-reload'));"),
            true);

  // A rebuild that warns shows its warnings in a box that leaves the page usable and can be
  // dismissed.
  std::string dated = ReadFileOrDie(home);
  size_t at = dated.find("created_at: ");
  ASSERT_NE(at, std::string::npos) << dated;
  dated.replace(at, dated.find('\n', at) - at, "created_at: someday");
  testing::WriteFile(home, dated + "\nWarned text.\n");
  ASSERT_TRUE(
      browser.WaitFor("var w = document.getElementById('qm-build-warnings');"
                      "return !!w && w.textContent.includes('someday') && "
                      "document.body.innerText.includes('Warned text.') && "
                      "!document.getElementById('qm-build-error');",
                      kReload))
      << "no warnings over the page; browser:" << Lines(browser.TakeProblems()) << "\nserver:\n"
      << server->Output();
  ASSERT_TRUE(
      browser.WaitFor("document.getElementById('qm-build-warnings-dismiss').click();"
                      "return !document.getElementById('qm-build-warnings');",
                      kReload));

  problems = browser.TakeProblems();
  EXPECT_TRUE(problems.empty()) << "while editing:" << Lines(problems);
}

}  // namespace
}  // namespace quolm
