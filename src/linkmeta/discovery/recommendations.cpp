/*
 * Fetches a site's recommendation list and turns it into links. Recommendations builds the address
 * from the page's URL, fetches it and hands the body to ParseRecommendations. Both answer a
 * failure with an empty vector, so a caller cannot tell an error from an empty list.
 */
#include "linkmeta/discovery/recommendations.h"

#include <algorithm>

#include "base/space.h"
#include "base/url.h"
#include "data/json.h"

namespace quolm::linkmeta::discovery {

std::vector<std::string> ParseRecommendations(std::string_view json) {
  std::vector<std::string> out;
  auto decoded = data::DecodeJSON(json);
  if (!decoded.ok() || !decoded->IsList() || decoded->AsList().items == nullptr) return out;
  for (const data::Value& item : *decoded->AsList().items) {
    // One entry that is not a map discards the links already collected, while a map without a
    // usable "url" is only skipped.
    if (!item.IsMap()) return {};
    const data::Value* url = item.AsMap().Find("url");
    if (url == nullptr || !url->IsString()) continue;
    std::string text(base::TrimSpace(url->AsString()));
    if (text.empty() || std::find(out.begin(), out.end(), text) != out.end()) continue;
    auto parsed = base::Url::Parse(text);
    if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") ||
        parsed->host.empty()) {
      continue;
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> Recommendations(const fetch::Context& context, std::string_view href,
                                         const fetch::Headers& headers, int timeout, bool verbose,
                                         std::ostream& w) {
  auto page = base::Url::Parse(href);
  if (!page.ok() || page->scheme.empty() || page->host.empty()) return {};
  // Filling a fresh Url leaves the page's own path, query and fragment out of the request.
  base::Url list;
  list.scheme = page->scheme;
  list.user = page->user;
  list.host = page->host;
  list.path = "/.well-known/recommendations.json";
  auto request = fetch::NewRequest(context, "GET", list.String(), headers, verbose, w);
  if (!request.ok()) return {};
  fetch::Response response;
  if (fetch::Fetch(*request, timeout, verbose, w, response)) return {};
  auto body = fetch::Bytes(*request, response, verbose, w);
  if (!body.ok()) return {};
  return ParseRecommendations(*body);
}

}  // namespace quolm::linkmeta::discovery
