// cms asset add, ls and lookup.
#include "site/asset.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/controls.h"
#include "base/path.h"
#include "cmd/cms/cms.h"
#include "cmd/handlers.h"
#include "site/log.h"

namespace quolm::cmd::handlers {

namespace {

// One line of `asset ls`.
struct AssetListRow {
  std::string source;  // relative to the website directory
  // Size in bytes as stat reports it; AssetColumn turns it into decimal text when the column is
  // measured.
  int64_t size = 0;
  std::string path;  // public path
};

// Cells of one column in row order, used only to measure widths. A column is accepted under its
// heading or its lower-case form, and an unknown name gives an empty list.
std::vector<std::string> AssetColumn(const std::vector<AssetListRow>& rows,
                                     std::string_view column) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (column == "Source" || column == "source") {
      out.push_back(r.source);
    } else if (column == "Size" || column == "size") {
      out.push_back(std::to_string(r.size));
    } else if (column == "Path" || column == "path") {
      out.push_back(r.path);
    } else {
      // The column name is the same for every row, so a name that fails on the first row fails on
      // the rest and the loop can stop.
      break;
    }
  }
  return out;
}

}  // namespace

// Both arguments are read without a count check, so the command must not run this handler with
// fewer than two.
Error CmsAssetAdd(Command& c) {
  auto website = cms::LoadWebsite(c);
  if (!website.ok()) return website.error();
  return (*website)->CopyAsset(c.args()[0], c.args()[1], c.out());
}

// The rows are collected completely before the first table line is printed, so a failure on any
// asset returns an error instead of a half-printed table.
Error CmsAssetLs(Command& c) {
  auto website = cms::LoadWebsite(c);
  if (!website.ok()) return website.error();
  const site::Website& site = **website;
  auto pages = cms::LoadedPages(site, c.out());
  if (!pages.ok()) return pages.error();
  auto entries = site::AssetEntries(site.theme.get(), &site, &*pages);
  if (!entries.ok()) return entries.error();

  std::vector<AssetListRow> rows;
  for (const site::Asset& a : *entries) {
    struct stat st {};
    // One source file that cannot be read by stat ends the whole listing. errno is read at once,
    // before another call can change it.
    if (::stat(a.source_path.c_str(), &st) != 0) {
      return base::PathError("stat", a.source_path, errno);
    }
    // File names are shown with control characters escaped, as in `page ls`: a name could
    // otherwise break the table's lines or drive the terminal.
    rows.push_back({base::EscapeControls(site.RelativePath(a.source_path)),
                    static_cast<int64_t>(st.st_size), base::EscapeControls(a.public_path)});
  }
  // The lambda holds a reference to rows, so rows must outlive columns and be complete before the
  // widths are measured.
  cms::Columns columns([&rows](std::string_view column) { return AssetColumn(rows, column); });
  // The cells were escaped when the rows were built, so the measured text is exactly the printed
  // text. The number column is fixed at 3 characters, enough for rows up to 999.
  const std::vector<size_t> widths = {3, c.ColumnWidth(columns, "Source", 1),
                                      c.ColumnWidth(columns, "Size", 1),
                                      c.ColumnWidth(columns, "Path", 1)};
  std::ostream& out = c.out();
  out << cms::Row({"No", "Source", "Size", "Path"}, widths);
  out << cms::Row({"--", "------", "----", "----"}, widths);
  for (size_t i = 0; i < rows.size(); ++i) {
    out << cms::Row(
        {std::to_string(i + 1), rows[i].source, std::to_string(rows[i].size), rows[i].path},
        widths);
  }
  return Error();
}

Error CmsAssetLookup(Command& c) {
  const std::string& arg = c.args()[0];
  auto website = cms::LoadWebsite(c);
  if (!website.ok()) return website.error();
  const site::Website& site = **website;
  auto pages = cms::LoadedPages(site, c.out());
  if (!pages.ok()) return pages.error();
  auto candidates = site::AssetCandidates(site.theme.get(), &site, &*pages);
  if (!candidates.ok()) return candidates.error();

  std::string_view wanted = arg;
  // Only one leading slash is dropped: "/css/a.css" is looked up as "css/a.css", while "//a.css"
  // becomes "/a.css". The messages below still show the argument as typed.
  if (wanted.starts_with('/')) wanted.remove_prefix(1);
  std::ostream& out = c.out();
  out << "asset \"" << arg << "\" lookup\n";
  const site::Asset* effective = nullptr;
  for (const site::Asset& a : *candidates) {
    // The comparison is exact, including upper and lower case.
    if (a.rel_path != wanted) continue;
    out << "asset \"" << arg << "\" candidate "
        << site::QuotedName(site.RelativePath(a.source_path)) << "\n";
    // Each match replaces the one before, so the last matching candidate is reported as the
    // source; the order AssetCandidates returns therefore decides the answer. The pointer refers
    // into candidates, which must not change before it is read below.
    effective = &a;
  }
  if (effective == nullptr) {
    // An asset without candidates is an answer, not a failure: the handler still returns success.
    out << "asset \"" << arg << "\" not found\n";
  } else {
    out << "asset \"" << arg << "\" source "
        << site::QuotedName(site.RelativePath(effective->source_path)) << "\n";
  }
  return Error();
}

}  // namespace quolm::cmd::handlers
