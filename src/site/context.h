// The template data every page renders against: data-directory namespaces and the theme's
// data, read from their files.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::site {

inline constexpr std::string_view kNamespaceSegmentPattern = "^[A-Za-z0-9_]+$";

// Checks the namespaces a data directory claims (every directory and data file one).
base::Error ScanNamespaceTree(const std::string& dir);
base::Result<std::vector<std::string>> NamespaceSegmentsFromRelPath(std::string_view rel);
base::Result<std::vector<std::string>> NamespaceSegmentsFromDirRelPath(std::string_view rel);
base::Error SetNested(data::TemplateData& root, const std::vector<std::string>& segments,
                      data::Value value);
// The data root as an absolute directory; nullopt when it does not exist.
base::Result<std::optional<std::string>> DataRoot(const std::string& dir);
// The data files of `dir` as namespaces.
base::Result<data::TemplateData> LoadStaticData(const Website& website, const std::string& dir,
                                                bool verbose, std::ostream& w);
base::Result<data::TemplateData> NamespacedTemplateData(const Website& website, bool verbose,
                                                        std::ostream& w);
base::Result<data::TemplateData> ThemeTemplateData(const Website& website, bool verbose,
                                                   std::ostream& w);

}  // namespace quolm::site
