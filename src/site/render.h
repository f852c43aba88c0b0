// Rendering one page of a build: its layout through the directive pipeline against the
// build's template data, and the built-in head fragment every layout may include.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::site {

class Build;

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
