// The template data every page renders against: data-directory namespaces, computed data,
// the theme's data, and the render entry that hands a page and its layout to the directives.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::site {

class Build;

inline constexpr std::string_view kNamespaceSegmentPattern = "^[A-Za-z0-9_]+$";

// Checks the namespaces a data directory claims (every directory and data file one).
base::Error ScanNamespaceTree(const std::string& dir);
base::Result<std::vector<std::string>> NamespaceSegmentsFromRelPath(std::string_view rel);
base::Result<std::vector<std::string>> NamespaceSegmentsFromDirRelPath(std::string_view rel);
base::Error SetNested(data::TemplateData& root, const std::vector<std::string>& segments,
                      data::Value value);
// The data files of `dir` as namespaces.
base::Result<data::TemplateData> LoadStaticData(const Website& website, const std::string& dir,
                                                bool verbose, std::ostream& w);
base::Result<data::TemplateData> NamespacedTemplateData(const Website& website, bool verbose,
                                                        std::ostream& w);
base::Result<data::TemplateData> ThemeTemplateData(const Website& website, bool verbose,
                                                   std::ostream& w);

// Renders one page: validation, static pages as they are, else the layout through the
// directive pipeline. Fails with ErrReadsWithheldTexts when the render read texts that other
// pages withhold (Page::Withhold): it must be done again once they are back.
base::Result<std::string> RenderPage(const Build& build, const Website& website, const Page& page,
                                     std::ostream& w);

const base::Error& ErrReadsWithheldTexts();

// Installs the website layer's built-in resources (the head fragment) in place of the
// template library's own. Called once at start-up.
void InstallBuiltins();

}  // namespace quolm::site
