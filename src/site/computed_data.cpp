/*
 * Runs the JavaScript files found in the website's data directory and stores each result in the
 * site's global data, nested by segments taken from the script's relative path. Page texts are
 * restored and shared theme data is split off before the first script runs. The first failure ends
 * the run with an error naming the script, and results stored earlier stay.
 */
#include <string>

#include "base/path.h"
#include "base/text.h"
#include "files/files.h"
#include "scripting/data_plugin.h"
#include "site/build.h"
#include "site/context.h"
#include "site/log.h"

namespace quolm::site {

using base::Error;
using base::Quote;
using data::TemplateData;

Error Build::GenerateComputedData(std::ostream& w) {
  Website& site = *website;
  std::string dir = site.DataDirPath();
  auto root = DataRoot(dir);
  if (!root.ok()) return root.error();
  if (!*root) return Error();
  const files::LinkPolicy links = site.Links(w);
  auto listed = files::ListByPattern(dir, true, ".*\\.js$", "", &links);
  if (!listed.ok()) return listed.error();
  if (listed->empty()) return Error();
  // Set before any script runs, so it holds even when one fails later.
  computed_data_ = true;
  // Scripts may read any page whole: every text must be in place.
  if (Error err = RestoreTexts()) return err;
  // Their results go into the website's data only.
  if (theme_shares_data_) {
    // Without the copy, the results stored below would show up in the theme's data too.
    theme_data_ = theme_data_.Clone();
    theme_shares_data_ = false;
  }
  TemplateData context = Context();
  for (const auto& rel : *listed) {
    auto wrap = [&](const Error& err) {
      return Error::Wrapped("computed data " + Quote(rel) + ": " + err.message(), err);
    };
    auto segments = NamespaceSegmentsFromRelPath(rel);
    if (!segments.ok()) return wrap(segments.error());
    std::string path = base::JoinPath(dir, rel);
    if (config.verbose) {
      Print(w, "computed data " + QuotedName(site.RelativePath(path)) + " loading\n");
    }
    auto plugin = scripting::LoadDataPlugin(base::FromSlash(path), context);
    if (!plugin.ok()) return wrap(plugin.error());
    auto result = plugin->Run(context_);
    if (!result.ok()) return wrap(result.error());
    if (Error err = SetNested(site.global_data, *segments, *result)) return wrap(err);
  }
  return Error();
}

}  // namespace quolm::site
