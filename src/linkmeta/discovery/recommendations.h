// Discovery of a site's recommended sites from its "/.well-known/recommendations.json" list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linkmeta/fetch/fetch.h"

namespace quolm::linkmeta::discovery {

// The http(s) URLs the site at `href` recommends, in order and without duplicates. Any
// failure (no such file, not a JSON list of objects with "url") gives none.
std::vector<std::string> Recommendations(const fetch::Context& context, std::string_view href,
                                         const fetch::Headers& headers, int timeout, bool verbose,
                                         std::ostream& w);

// The list from the file's JSON text.
std::vector<std::string> ParseRecommendations(std::string_view json);

}  // namespace quolm::linkmeta::discovery
