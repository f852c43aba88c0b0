// The built documentation site as its readers meet it: served over HTTP below the path of its
// base_url and at "/", every internal link and #fragment resolves; the sidebar leads to every
// page; each page marks itself in the sidebar, links its neighbours and keeps no template
// leftovers; and in a real browser at desktop and phone widths code blocks copy exactly their
// code, the sidebar stays in view or folds behind a menu, and nothing goes wrong in the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/url.h"
#include "support/browser.h"
#include "support/http.h"
#include "support/process.h"
#include "support/web_server.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::ProcessOptions;
using testing::ReadTree;
using testing::RunQuolmctl;
using testing::TempDir;
using testing::WebServer;

const std::string kDocs = std::string(QUOLM_SOURCE_DIR) + "/docs/site";
// The path of base_url in docs/site/site.yaml, where the site is published.
constexpr const char* kSubPath = "/quolmctl/";

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

std::string MediaType(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".xml", "application/xml"},
      {".txt", "text/plain"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  };
  auto it = kTypes.find(fs::path(path).extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// The page address of a built HTML file below a mount: "a/index.html" is "MOUNTa/".
std::string PageUrl(const std::string& mount, const std::string& rel) {
  if (rel == "index.html") return mount;
  if (rel.ends_with("/index.html")) return mount + rel.substr(0, rel.size() - 10);
  return mount + rel;
}

// The documentation built once per test from a copy of docs/site, and a static server for it
// mounted at a path, answering 404 outside the mount and for what the build did not write.
class DocsSite : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string site = tmp_.Join("site");
    fs::copy(kDocs, site, fs::copy_options::recursive);
    fs::remove_all(site + "/builds");
    ProcessOptions o;
    o.env["QUOLM_CONFIG"] = std::nullopt;
    auto r = RunQuolmctl({"build", "-c", site + "/site.yaml", "--id", "docs"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    files_ = ReadTree(site + "/builds/docs");
    ASSERT_TRUE(files_.count("index.html"));
  }

  std::unique_ptr<WebServer> Serve(const std::string& mount) {
    return std::make_unique<WebServer>([this, mount](const testing::WebRequest& request) {
      testing::WebResponse response;
      std::string rel;
      if (request.path.starts_with(mount)) rel = request.path.substr(mount.size());
      if (rel.empty() || rel.ends_with("/")) rel += "index.html";
      auto found = request.path.starts_with(mount) ? files_.find(rel) : files_.end();
      if (found == files_.end()) {
        response.status = 404;
        response.reason = "Not Found";
        return response;
      }
      response.headers = {{"Content-Type", MediaType(rel)}};
      response.body = found->second;
      return response;
    });
  }

  std::vector<std::string> Pages() const {
    std::vector<std::string> pages;
    for (const auto& [rel, text] : files_) {
      if (rel.ends_with(".html")) pages.push_back(rel);
    }
    return pages;
  }

  TempDir tmp_;
  std::map<std::string, std::string> files_;
};

// href and src values of a page outside code, where markup is shown rather than meant.
std::vector<std::string> Links(std::string html) {
  static const std::regex code("<(pre|code)[ >][\\s\\S]*?</\\1>");
  html = std::regex_replace(html, code, "");
  static const std::regex link("(?:href|src)=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::string BaseHref(const std::string& html) {
  static const std::regex base("<base href=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(html, m, base) ? m[1].str() : "";
}

// Fetches every built page at `mount` and follows each of its links that stays on the server:
// the target must answer 200 and hold the #fragment as an id. Returns the number of links.
size_t CheckLinksAt(int port, const std::string& origin, const std::string& mount,
                    const std::vector<std::string>& pages) {
  std::map<std::string, testing::HttpResponse> fetched;
  auto fetch = [&](const std::string& target) -> const testing::HttpResponse& {
    auto it = fetched.find(target);
    if (it == fetched.end()) it = fetched.emplace(target, testing::HttpGet(port, target)).first;
    return it->second;
  };
  size_t checked = 0;
  for (const std::string& rel : pages) {
    const std::string address = PageUrl(mount, rel);
    const testing::HttpResponse& page = fetch(address);
    EXPECT_EQ(page.status, 200) << address;
    auto page_url = base::Url::Parse(origin + address);
    EXPECT_TRUE(page_url.ok()) << address;
    if (!page_url.ok()) continue;
    base::Url base = *page_url;
    if (const std::string href = BaseHref(page.body); !href.empty()) {
      auto resolved = page_url->Resolve(href);
      EXPECT_TRUE(resolved.ok()) << address << " has the base " << href;
      if (resolved.ok()) base = *resolved;
    }
    for (const std::string& link : Links(page.body)) {
      auto target = base.Resolve(link);
      EXPECT_TRUE(target.ok()) << address << " links " << link;
      if (!target.ok() || target->scheme != "http" || target->host != page_url->host) continue;
      const testing::HttpResponse& answer = fetch(target->EscapedPath());
      EXPECT_EQ(answer.status, 200) << address << " links " << link;
      if (answer.status == 200 && !target->fragment.empty()) {
        EXPECT_NE(answer.body.find("id=\"" + target->fragment + "\""), std::string::npos)
            << address << " links " << link;
      }
      ++checked;
    }
  }
  return checked;
}

TEST_F(DocsSite, EveryInternalLinkAndFragmentResolvesBelowTheBaseUrlPathAndAtTheRoot) {
  for (const std::string mount : {kSubPath, "/"}) {
    SCOPED_TRACE("mounted at " + mount);
    std::vector<std::string> pages = Pages();
    // The not-found page is answered at any depth of the published site, so it links through
    // the path of base_url and is checked only there.
    if (mount == "/") std::erase(pages, "404.html");
    auto server = Serve(mount);
    EXPECT_GE(CheckLinksAt(server->port(), server->Origin(), mount, pages), 500u);
  }
}

TEST_F(DocsSite, TheNotFoundPageWorksAtAnyDepthBelowTheBaseUrlPath) {
  // Where a host answers a missing address with this page: its links must not depend on it.
  files_["no/such/page/index.html"] = files_.at("404.html");
  auto server = Serve(kSubPath);
  EXPECT_GE(CheckLinksAt(server->port(), server->Origin(), kSubPath, {"no/such/page/index.html"}),
            20u);
  EXPECT_EQ(files_.at("404.html").find("rel=\"canonical\""), std::string::npos);
}

// The page paths that the content directory holds, except those served at any address.
std::set<std::string> ContentPagePaths() {
  std::set<std::string> paths;
  for (const auto& [rel, text] : ReadTree(kDocs + "/content")) {
    if (!rel.ends_with("index.md") || text.find("\nserved_anywhere: true\n") != std::string::npos) {
      continue;
    }
    paths.insert("/" + rel.substr(0, rel.size() - 8));
  }
  return paths;
}

TEST_F(DocsSite, TheSitemapListsEveryPageBelowTheBaseUrlAndRobotsTxtNamesIt) {
  std::set<std::string> listed;
  static const std::regex loc("<loc>([^<]*)</loc>");
  const std::string& sitemap = files_.at("sitemap.xml");
  for (auto it = std::sregex_iterator(sitemap.begin(), sitemap.end(), loc);
       it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1]);
  }
  std::set<std::string> expected;
  for (const std::string& path : ContentPagePaths()) {
    expected.insert("https://quolm.github.io/quolmctl" + path);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_NE(files_.at("robots.txt").find("Sitemap: https://quolm.github.io/quolmctl/sitemap.xml"),
            std::string::npos);
}

// The sidebar's links of a built page, resolved to paths from the root of the site.
std::vector<std::string> SidebarPaths(const std::string& rel, const std::string& html) {
  const size_t begin = html.find("<nav class=\"side\"");
  const size_t end = html.find("</nav>", begin);
  EXPECT_NE(begin, std::string::npos) << rel;
  if (begin == std::string::npos) return {};
  auto page = base::Url::Parse("http://docs" + PageUrl("/", rel));
  std::vector<std::string> paths;
  for (const std::string& link : Links(html.substr(begin, end - begin))) {
    paths.push_back(page->Resolve(link)->path);
  }
  return paths;
}

TEST_F(DocsSite, TheSidebarLeadsToEveryPageOnceAndMarksTheCurrentOne) {
  const std::vector<std::string> sidebar = SidebarPaths("index.html", files_.at("index.html"));
  const std::set<std::string> listed(sidebar.begin(), sidebar.end());
  EXPECT_EQ(listed.size(), sidebar.size()) << "a page is listed twice";
  EXPECT_EQ(listed, ContentPagePaths());

  static const std::regex current("<a href=\"([^\"]*)\" aria-current=\"page\"");
  for (const std::string& rel : Pages()) {
    if (rel == "404.html") continue;
    SCOPED_TRACE(rel);
    const std::string& html = files_.at(rel);
    EXPECT_EQ(SidebarPaths(rel, html), sidebar) << "the sidebar differs between pages";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, current));
    EXPECT_EQ(base::Url::Parse("http://docs" + PageUrl("/", rel))->Resolve(m[1].str())->path,
              PageUrl("/", rel));
    EXPECT_EQ(m.suffix().str().find("aria-current=\"page\""), std::string::npos);
  }
}

// The address that a page's previous or next link leads to, from the root of the site; empty
// when it has none.
std::string Neighbour(const std::string& rel, const std::string& html, const std::string& which) {
  static const std::regex prev("<a class=\"prev\" rel=\"prev\" href=\"([^\"]*)\"");
  static const std::regex next("<a class=\"next\" rel=\"next\" href=\"([^\"]*)\"");
  std::smatch m;
  if (!std::regex_search(html, m, which == "prev" ? prev : next)) return "";
  return base::Url::Parse("http://docs" + PageUrl("/", rel))->Resolve(m[1].str())->path;
}

std::string FileOf(const std::string& path) { return path.substr(1) + "index.html"; }

TEST_F(DocsSite, NextLinksWalkTheSidebarInOrderAndPreviousLinksWalkBack) {
  const std::vector<std::string> sidebar = SidebarPaths("index.html", files_.at("index.html"));
  ASSERT_GE(sidebar.size(), 20u);
  std::vector<std::string> walked = {sidebar.front()};
  while (walked.size() <= sidebar.size()) {
    const std::string next =
        Neighbour(FileOf(walked.back()), files_.at(FileOf(walked.back())), "next");
    if (next.empty()) break;
    EXPECT_EQ(Neighbour(FileOf(next), files_.at(FileOf(next)), "prev"), walked.back());
    walked.push_back(next);
  }
  EXPECT_EQ(walked, sidebar);
  EXPECT_EQ(Neighbour("index.html", files_.at("index.html"), "prev"), "");
}

TEST_F(DocsSite, PagesHaveTheirOwnTitlesARealIconAndNoBuildComments) {
  EXPECT_NE(files_.at("index.html").find("<title>quolmctl documentation</title>"),
            std::string::npos);
  EXPECT_NE(files_.at("templates/loops/index.html").find("<title>qm-each · quolmctl</title>"),
            std::string::npos);
  for (const std::string& rel : Pages()) {
    EXPECT_EQ(files_.at(rel).find("<!-- begin fragments/builtin/"), std::string::npos) << rel;
    EXPECT_NE(files_.at(rel).find("favicon.ico\" sizes=\"16x16 32x32\""), std::string::npos) << rel;
  }
  // An icon directory (reserved 0, type 1) whose images are PNG files.
  const std::string& icon = files_.at("favicon.ico");
  ASSERT_GE(icon.size(), 22u + 8u);
  EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_GE(icon[4], 1);
  const uint32_t first = static_cast<uint8_t>(icon[18]) | static_cast<uint8_t>(icon[19]) << 8;
  EXPECT_EQ(icon.substr(first, 8), "\x89PNG\r\n\x1a\n");
}

// Chromium on the site below the path of its base_url, with the clipboard allowed.
class DocsBrowser : public DocsSite {
 protected:
  void SetUp() override {
    DocsSite::SetUp();
    server_ = Serve(kSubPath);
    ASSERT_TRUE(browser_.ok());
    browser_.Cdp("Browser.grantPermissions",
                 {{"origin", server_->Origin()},
                  {"permissions", {"clipboardReadWrite", "clipboardSanitizedWrite"}}});
  }

  void Screen(int width, int height) {
    browser_.Cdp(
        "Emulation.setDeviceMetricsOverride",
        {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 600}});
  }

  bool Open(const std::string& rel) {
    return browser_.Open(server_->Origin() + PageUrl(kSubPath, rel)) &&
           browser_.WaitFor("return document.readyState === 'complete';", std::chrono::seconds(10));
  }

  // What the copy button of the first code block holding `needle` put on the clipboard.
  nlohmann::json Copied(const std::string& needle) {
    const std::string pre =
        "[...document.querySelectorAll('pre')].find(p => p.textContent"
        ".includes('" +
        needle + "'))";
    EXPECT_EQ(browser_.Eval("navigator.clipboard.writeText('-'); " + pre +
                            ".querySelector('.copy').click(); return true;"),
              true);
    EXPECT_TRUE(browser_.WaitFor("return " + pre +
                                     ".querySelector('.copy').textContent === "
                                     "'Copied';",
                                 std::chrono::seconds(5)));
    return browser_.Eval("return navigator.clipboard.readText();");
  }

  // What a reader selecting the whole first code block holding `needle` selects.
  nlohmann::json Selected(const std::string& needle) {
    return browser_.Eval(
        "const code = [...document.querySelectorAll('pre code')].find(c => "
        "c.textContent.includes('" +
        needle +
        "'));"
        "const range = document.createRange(); range.selectNodeContents(code);"
        "getSelection().removeAllRanges(); getSelection().addRange(range);"
        "return getSelection().toString();");
  }

  std::unique_ptr<WebServer> server_;
  Browser browser_;
};

constexpr const char* kPostType =
    "metadata:\n"
    "  name: Post\n"
    "  description: A dated blog post\n"
    "spec:\n"
    "  layout: default\n"
    "  path: blog/${year}\n"
    "  uri_resolver: title-kabob\n"
    "  format: md\n"
    "  template:\n"
    "    tags: []\n"
    "  prompts:\n"
    "    - id: summary\n"
    "      label: Summary\n"
    "  patches:\n"
    "    - op: add\n"
    "      path: page.summary\n"
    "      value_ref: summary";

TEST_F(DocsBrowser, AtDesktopWidthCodeCopiesWithoutLineNumbersAndTheSidebarStaysInView) {
  Screen(1280, 800);
  for (const std::string& rel : Pages()) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(Open(rel));
    const auto problems = browser_.TakeProblems();
    EXPECT_TRUE(problems.empty()) << Lines(problems);
  }

  ASSERT_TRUE(Open("getting-started/index.html"));
  EXPECT_EQ(Copied("make demo"), "make demo");
  EXPECT_EQ(Selected("make demo"), "make demo");
  EXPECT_EQ(browser_.Eval("return getComputedStyle(document.querySelector('pre code .line'), "
                          "'::before').content;"),
            "none")
      << "shell commands are not numbered";

  ASSERT_TRUE(Open("configuration/content-types/index.html"));
  EXPECT_EQ(Copied("metadata:"), kPostType);
  EXPECT_EQ(Selected("metadata:"), kPostType);
  const std::string yaml_line =
      "[...document.querySelectorAll('pre code')].find(c => c.textContent.includes('metadata:'))"
      ".querySelector('.line')";
  EXPECT_EQ(browser_.Eval("return getComputedStyle(" + yaml_line + ", '::before').content;"),
            "counter(line)")
      << "other code is numbered on screen";

  // Highlighting colours in both schemes, each unlike the text around them.
  const std::string colours =
      "const key = document.querySelector('.hljs-attr');"
      "return [getComputedStyle(document.body).color, getComputedStyle(key).color,"
      "        getComputedStyle(document.body).backgroundColor];";
  const nlohmann::json light = browser_.Eval(colours);
  browser_.Cdp("Emulation.setEmulatedMedia",
               {{"features", {{{"name", "prefers-color-scheme"}, {"value", "dark"}}}}});
  const nlohmann::json dark = browser_.Eval(colours);
  EXPECT_NE(light[0], light[1]);
  EXPECT_NE(dark[0], dark[1]);
  EXPECT_NE(light[1], dark[1]);
  EXPECT_NE(light[2], dark[2]);

  // Halfway down the longest page the sidebar is still at the top of the screen.
  ASSERT_TRUE(Open("commands/index.html"));
  EXPECT_EQ(browser_.Eval("window.scrollTo(0, document.body.scrollHeight / 2);"
                          "const side = document.getElementById('sidebar').getBoundingClientRect();"
                          "return scrollY > 2000 && side.top >= 0 && side.top < 50 && "
                          "getComputedStyle(document.querySelector('.menu')).display === 'none';"),
            true);
  const auto problems = browser_.TakeProblems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

TEST_F(DocsBrowser, OnA390PixelPhoneTheFirstScreenShowsTheHeadingAndFirstParagraph) {
  Screen(390, 844);
  const std::string first_screen =
      "const fits = e => { const r = e.getBoundingClientRect();"
      "                    return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; };"
      "return fits(document.querySelector('main h1')) &&"
      "       fits(document.querySelector('main article > p')) &&"
      "       getComputedStyle(document.getElementById('sidebar')).display === 'none' &&"
      "       fits(document.querySelector('.menu'));";
  for (const std::string& rel : Pages()) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(Open(rel));
    EXPECT_EQ(browser_.Eval(first_screen), true);
    const auto problems = browser_.TakeProblems();
    EXPECT_TRUE(problems.empty()) << Lines(problems);
  }
  // The menu button opens the sidebar in the first screen, and says so.
  ASSERT_TRUE(Open("templates/index.html"));
  EXPECT_EQ(
      browser_.Eval("document.querySelector('.menu').click();"
                    "const side = document.getElementById('sidebar');"
                    "return getComputedStyle(side).display !== 'none' &&"
                    "  side.querySelector('a').getBoundingClientRect().bottom < innerHeight &&"
                    "  document.querySelector('.menu').getAttribute('aria-expanded');"),
      "true");
}

// The search box of the header: a word typed into it lists the pages holding it, pages named
// by it first, and a result leads to its page wherever the site is mounted, by mouse or keys.
class DocsSearch : public DocsBrowser {
 protected:
  // Opens `url`, types `words` into the search box as a reader would and returns the titles
  // and addresses of the results once they show.
  nlohmann::json Search(const std::string& url, const std::string& words) {
    EXPECT_TRUE(browser_.Open(url));
    EXPECT_TRUE(browser_.WaitFor("return !!document.getElementById('search-input');",
                                 std::chrono::seconds(10)));
    browser_.Eval("document.getElementById('search-input').focus(); return true;");
    browser_.Cdp("Input.insertText", {{"text", words}});
    EXPECT_TRUE(browser_.WaitFor("return !document.getElementById('search-results').hidden;",
                                 std::chrono::seconds(10)));
    return browser_.Eval(
        "return [...document.querySelectorAll('#search-results a')].map(a => "
        "[a.querySelector('.title').textContent, a.href]);");
  }

  void Key(const std::string& key, int code) {
    for (const char* type : {"rawKeyDown", "keyUp"}) {
      browser_.Cdp("Input.dispatchKeyEvent",
                   {{"type", type}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code}});
    }
  }

  bool Landed(const std::string& url) {
    return browser_.WaitFor(
        "return location.href === '" + url + "' && document.readyState === 'complete';",
        std::chrono::seconds(10));
  }
};

TEST_F(DocsSearch, AWordOfOnePageFindsItAndItsResultLeadsThereAtBothMounts) {
  auto root_server = Serve("/");
  const std::string sub = server_->Origin() + kSubPath;
  const std::string root = root_server->Origin() + "/";
  // A word found only in the text of the deployment page, typed on a page two levels down.
  for (const std::string& start : {sub + "templates/loops/", root + "templates/loops/"}) {
    SCOPED_TRACE(start);
    const std::string mount =
        start.substr(0, start.size() - std::string("templates/loops/").size());
    const nlohmann::json found = Search(start, "Redacted");
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0][0], "Deployment");
    EXPECT_EQ(found[0][1], mount + "configuration/deployment/");
    EXPECT_EQ(browser_.Eval("return document.querySelector('#search-results mark').textContent;"),
              "redacted");
    EXPECT_EQ(browser_.Eval("document.querySelector('#search-results a').click(); return true;"),
              true);
    EXPECT_TRUE(Landed(mount + "configuration/deployment/"));
    const auto problems = browser_.TakeProblems();
    EXPECT_TRUE(problems.empty()) << Lines(problems);
  }

  // Many pages mention deployment; the one named so comes first, and the keys reach it: down
  // from the box to the first result, then Enter.
  for (const std::string& start : {sub, root}) {
    SCOPED_TRACE(start);
    const nlohmann::json found = Search(start, "deployment");
    ASSERT_GE(found.size(), 2u) << found.dump();
    EXPECT_EQ(found[0][0], "Deployment");
    Key("ArrowDown", 40);
    EXPECT_EQ(browser_.Eval("return document.activeElement.href;"), found[0][1]);
    Key("Enter", 13);
    EXPECT_TRUE(Landed(start + "configuration/deployment/"));
    const auto problems = browser_.TakeProblems();
    EXPECT_TRUE(problems.empty()) << Lines(problems);
  }
}

TEST_F(DocsSearch, FromTheNotFoundPageAtAnyDepthResultsLeadBelowTheBaseUrlPath) {
  files_["no/such/page/index.html"] = files_.at("404.html");
  const std::string sub = server_->Origin() + kSubPath;
  const nlohmann::json found = Search(sub + "no/such/page/", "qm-each");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0][1], sub + "templates/loops/");
  const auto problems = browser_.TakeProblems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

TEST_F(DocsSearch, OnA390PixelPhoneTheResultsFitTheScreenBesideTheMenuButton) {
  Screen(390, 844);
  const std::string sub = server_->Origin() + kSubPath;
  const std::string menu =
      "return JSON.stringify(document.querySelector('.menu').getBoundingClientRect());";
  ASSERT_TRUE(browser_.Open(sub + "templates/"));
  const nlohmann::json menu_before = browser_.Eval(menu);
  const nlohmann::json found = Search(sub + "templates/", "page");
  EXPECT_GE(found.size(), 5u);
  EXPECT_EQ(browser_.Eval(menu), menu_before);
  EXPECT_EQ(browser_.Eval("const fits = e => { const r = e.getBoundingClientRect();"
                          "  return r.left >= 0 && r.right <= innerWidth && r.width > 200; };"
                          "return fits(document.getElementById('search-results')) &&"
                          "  fits(document.querySelector('#search-results a')) &&"
                          "  document.documentElement.scrollWidth <= innerWidth &&"
                          "  document.getElementById('search-input').getBoundingClientRect()"
                          "    .right <= innerWidth;"),
            true);
  const auto problems = browser_.TakeProblems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

}  // namespace
}  // namespace quolm
