/*
 * Decides whether a page may show data from outside itself, answering yes in doubtful cases such
 * as a theme file that cannot be read. ScanTemplateReach sorts the theme files that hold a
 * far-reaching variable into layouts, which concern the pages using them, and other templates,
 * which concern every page. PageReachesBeyond combines that result with the page's own data and
 * that of its feed's pages. Files and data go through the same text test, ReachesBeyondPage.
 */
#include "site/reach.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "files/files.h"
#include "site/website.h"

namespace quolm::site {

namespace {

namespace fs = std::filesystem;
using data::TemplateData;
using data::Value;

// A theme larger than this is not scanned: every page then counts as reaching.
constexpr size_t kMaxScannedFiles = 20000;
// 8 << 20 is 8388608 bytes. A larger file is left out of `scanned`, so a page that has it as its
// layout counts as reaching.
constexpr uintmax_t kMaxScannedBytes = uintmax_t{8} << 20;

bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The identifier starting at `i`, or empty.
std::string_view IdentAt(std::string_view text, size_t i) {
  size_t end = i;
  while (end < text.size() && IdentChar(text[end])) ++end;
  return text.substr(i, end - i);
}

// One variable's text: the roots `site` and `build` are allowed only with a plain member that
// is not the page list or the build time.
bool ExpressionReaches(std::string_view expr) {
  // Steps over whole identifiers. In "site.title", `site` is a root with a plain member and
  // `title` follows a dot, so nothing reaches; in "page.site" the `site` is itself a member, and
  // "website" is one longer name.
  for (size_t i = 0; i < expr.size();) {
    if (!IdentChar(expr[i])) {
      ++i;
      continue;
    }
    std::string_view name = IdentAt(expr, i);
    size_t end = i + name.size();
    bool is_root = i == 0 || expr[i - 1] != '.';
    if (is_root && (name == "site" || name == "build")) {
      // A bare `site`, or one followed by something other than a dot, as in `site[`, hands over
      // the whole record.
      if (end + 1 >= expr.size() || expr[end] != '.') return true;
      std::string_view member = IdentAt(expr, end + 1);
      if (member.empty()) return true;
      if (name == "site" && member == "pages") return true;
      if (name == "build" && member != "id") return true;
      // A function on the whole record (site.keys()) reads it whole.
      size_t after = end + 1 + member.size();
      if (after < expr.size() && expr[after] == '(') return true;
    }
    i = end;
  }
  return false;
}

// A name computed at render time could pick any template, so it counts as reaching. Blanks, quotes
// and the equals sign after the attribute are skipped, which finds the `${` in
// `qm-include="${x}"`.
bool ComputedName(std::string_view text) {
  for (std::string_view attr : {"qm-include", "qm-block"}) {
    for (size_t at = text.find(attr); at != std::string_view::npos; at = text.find(attr, at + 1)) {
      size_t i = at + attr.size();
      while (i < text.size() && (text[i] == ' ' || text[i] == '=' || text[i] == '"' ||
                                 text[i] == '\'' || text[i] == '\t' || text[i] == '\n')) {
        ++i;
      }
      if (text.substr(i, 2) == "${" || text.substr(i, 9) == "--qm-var(") return true;
    }
  }
  return false;
}

bool DataReaches(const Value& value, int depth) {
  // Deeper nesting is not followed but taken as reaching, which bounds the recursion.
  if (depth > 64) return true;
  if (value.IsString()) return ReachesBeyondPage(value.AsString());
  if (value.IsMap()) {
    for (const auto& [key, item] : value.AsMap().entries()) {
      if (DataReaches(item, depth + 1)) return true;
    }
  } else if (value.IsList() && value.AsList().items) {
    for (const Value& item : *value.AsList().items) {
      if (DataReaches(item, depth + 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool ReachesBeyondPage(std::string_view text) {
  // Most text holds no variable at all: two searches settle it.
  size_t dollar = text.find("${");
  size_t css = text.find("--qm-var(");
  if (dollar == std::string_view::npos && css == std::string_view::npos) return false;
  if (ComputedName(text)) return true;
  // npos is the largest size_t, so the minimum is the first marker present even when the other is
  // missing.
  for (size_t i = std::min(dollar, css); i < text.size();) {
    std::string_view rest = text.substr(i);
    char close = 0;
    size_t open = 0;
    if (rest.starts_with("${")) {
      close = '}';
      open = 2;
    } else if (rest.starts_with("--qm-var(")) {
      close = ')';
      open = 9;
    } else {
      ++i;
      continue;
    }
    size_t end = rest.find(close, open);
    if (end == std::string_view::npos) end = rest.size();
    if (ExpressionReaches(rest.substr(open, end - open))) return true;
    i += end;
  }
  return false;
}

// Each early return leaves `everything` at its default of true; only a scan that runs to the end
// can clear it.
TemplateReach ScanTemplateReach(const Website& website) {
  TemplateReach reach;
  if (!website.theme) return reach;
  const auto& theme = *website.theme;
  std::string root = theme.RootDir();
  std::error_code ec;
  fs::path abs_root = fs::absolute(root, ec);
  if (ec) return reach;
  // A theme may live at the website root: the website's own directories are not templates.
  std::set<fs::path> skip;
  for (const std::string& dir :
       {website.BuildsDirPath(), website.ContentDirPath(), website.DataDirPath(),
        website.StaticDirPath(), website.PluginsDirPath(), website.DeploymentsDirPath(),
        website.ThemesDirPath()}) {
    auto abs = fs::absolute(dir, ec);
    if (!ec) skip.insert(abs.lexically_normal());
  }
  fs::path layouts = fs::absolute(theme.LayoutsDirPath(), ec).lexically_normal();
  std::string layouts_ref = theme.LayoutsDirName() + "/";
  bool layout_included = false;
  bool other_reaches = false;
  for (fs::recursive_directory_iterator it(abs_root, ec), end; it != end; it.increment(ec)) {
    if (ec) return reach;
    const fs::path& path = it->path();
    if (it->is_directory(ec)) {
      if (skip.contains(path.lexically_normal()) || path.filename().string().starts_with(".")) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!it->is_regular_file(ec) || it->file_size(ec) > kMaxScannedBytes) continue;
    if (reach.scanned.size() >= kMaxScannedFiles) return reach;
    std::string rel = path.lexically_relative(abs_root).generic_string();
    std::string resource = theme.ResourcePath(rel);
    reach.scanned.insert(resource);
    // A file that cannot be read could hold anything: every page then counts as reaching.
    auto bytes = base::ReadFile(path.string());
    if (!bytes.ok()) return reach;
    const std::string& text = *bytes;
    if (text.find(layouts_ref) != std::string::npos) layout_included = true;
    if (!ReachesBeyondPage(text)) continue;
    auto parent = path.parent_path().lexically_normal();
    bool is_layout = parent == layouts || parent.string().starts_with(layouts.string() + "/");
    if (is_layout) {
      reach.reaching.insert(resource);
    } else {
      other_reaches = true;
    }
  }
  // A failed increment turns the iterator into the end and so leaves the loop, which is why the
  // error is tested again here.
  if (ec) return reach;
  // A reaching layout concerns only its own pages until some file mentions the layouts directory;
  // it may then be included anywhere and counts for all.
  reach.everything = other_reaches || (layout_included && !reach.reaching.empty());
  return reach;
}

// Worked out once and kept, so template_data must be final before the first call: a later change
// would not be seen. The feed key is skipped because PageReachesBeyond checks the feed's pages one
// by one.
bool OwnDataReaches(Page& page) {
  if (!page.own_data_reaches) {
    bool reaches = false;
    if (!page.template_data.IsNull()) {
      for (const auto& [key, value] : page.template_data.entries()) {
        if (key != "feed" && DataReaches(value, 1)) {
          reaches = true;
          break;
        }
      }
    }
    page.own_data_reaches = reaches;
  }
  return *page.own_data_reaches;
}

bool PageReachesBeyond(const TemplateReach& reach, const Website& website, Page& page) {
  if (reach.everything || !website.theme) return true;
  std::string layout = website.theme->ResourcePath(website.theme->LayoutRef(page.layout));
  // A layout the scan did not list is unknown and is treated like a reaching one.
  if (!reach.scanned.contains(layout) || reach.reaching.contains(layout)) return true;
  if (OwnDataReaches(page)) return true;
  if (page.feed) {
    for (const auto& entry : page.feed->pages) {
      if (OwnDataReaches(*entry)) return true;
    }
  }
  return false;
}

}  // namespace quolm::site
