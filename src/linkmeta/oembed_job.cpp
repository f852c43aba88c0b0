/*
 * Fills a document's oEmbed metadata, then copies parts of it into the page and entity records.
 * OEmbedJob decodes raw JSON already stored under the bytes key, or else picks an endpoint and
 * fetches it, and stores the result as one map. PostProcess reads that map, so it has to run after
 * OEmbedJob, and also after PageMetadataJob, which would replace the title and cover it sets. The
 * metadata mutex guards the shared record but is not held during the fetch.
 */
#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "base/text.h"
#include "base/url.h"
#include "data/json.h"
#include "linkmeta/jobs.h"
#include "linkmeta/scraper.h"

namespace quolm::linkmeta {

namespace {

constexpr std::string_view kTikTokDomain = "tiktok.com";
constexpr std::string_view kTwitterDomain = "twitter.com";
constexpr std::string_view kXDomain = "x.com";
constexpr std::string_view kTikTokEndpoint = "https://www.tiktok.com/oembed?url=";
constexpr std::string_view kTwitterEndpoint = "https://publish.twitter.com/oembed?url=";
constexpr std::string_view kXEndpoint = "https://publish.x.com/oembed?url=";
// Raw oEmbed JSON handed to the job instead of fetching it.
constexpr std::string_view kBytesKey = "__bytes";

// The search resumes behind each match in the source, so inserted text is not searched again.
// `what` must not be empty, or `from` would stay in place and the loop would not end.
std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text, from, at - from).append(with);
    from = at + what.size();
  }
  out.append(text, from, std::string_view::npos);
  return out;
}

// The oEmbed endpoint of the page: the services' own for their pages, else the one the page
// links to.
std::string Endpoint(const Document& document) {
  const std::string page = document.DisplayHref();
  auto url = base::Url::Parse(document.href);
  if (url.ok()) {
    const std::string host = url->Hostname();
    // A TikTok page without https or without /video/ in its path falls through to the link in the
    // page itself. Twitter and X pages match with any scheme and path.
    if (url->scheme == "https" && OnDomain(host, kTikTokDomain) &&
        url->path.find("/video/") != std::string::npos) {
      return std::string(kTikTokEndpoint) + page;
    }
    if (OnDomain(host, kTwitterDomain)) return std::string(kTwitterEndpoint) + page;
    if (OnDomain(host, kXDomain)) return std::string(kXEndpoint) + page;
  }
  return OEmbedScraper().Scrape(*document.Index(document.html.root));
}

bool FetchEndpoint(const Document& document, const std::string& endpoint, const ScrapeSettings& s,
                   std::string& body) {
  // An endpoint taken from the page's own link may be relative, so it is resolved against the page
  // first.
  auto request = fetch::NewRequest(*s.context, "GET", document.RelativeHref(endpoint), s.headers,
                                   s.verbose, s.out());
  if (!request.ok()) return false;
  fetch::Response response;
  if (fetch::Fetch(*request, s.timeout, s.verbose, s.out(), response)) return false;
  auto bytes = fetch::Bytes(*request, response, s.verbose, s.out());
  if (!bytes.ok()) return false;
  body = std::move(*bytes);
  return true;
}

}  // namespace

void OEmbedJob(Document& document, const ScrapeSettings& s) {
  if (!document.Downloaded()) return;
  data::TemplateData given;
  {
    // A map that holds only the raw bytes lacks the required keys, so it counts as empty and
    // passes this test. Working on `given` afterwards lets the lock go before the network is used.
    std::shared_lock lock(document.metadata.mu);
    if (!types::OEmbedIsEmpty(document.metadata.oembed)) return;
    given = document.metadata.oembed;
  }
  std::string body;
  std::string shown;
  data::TemplateData map = data::TemplateData::New();
  const data::Value* raw = given.IsNull() ? nullptr : given.Find(kBytesKey);
  if (raw != nullptr && raw->IsString()) {
    for (const auto& [key, value] : given.entries()) map.Put(key, value);
    body = raw->AsString();
    shown = base::Quote(document.DisplayHref());
  } else {
    const std::string endpoint = Endpoint(document);
    if (endpoint.empty()) return;
    // OEmbedIsEmpty requires this key. It is put in first, so an href in the response replaces it.
    map.Put("href", endpoint);
    shown = base::Quote(fetch::RedactedText(endpoint));
    fetch::Progress(s.verbose, s.out(), fmt::format("oembed {} fetching\n", shown));
    if (!FetchEndpoint(document, endpoint, s, body)) return;
    fetch::Progress(s.verbose, s.out(), fmt::format("oembed {} fetched\n", shown));
  }
  auto decoded = data::UnmarshalJSON(ReplaceAll(body, "\\u0026", "&"));
  if (!decoded.ok()) {
    fetch::Progress(s.verbose, s.out(),
                    fmt::format("oembed {} {}\n", shown, decoded.error().message()));
    return;
  }
  // Decoded members overwrite those put in earlier. The bytes key is erased after the merge, so it
  // is not stored even when the response has a member of that name.
  for (const auto& [key, value] : decoded->entries()) map.Put(key, value);
  map.Erase(kBytesKey);
  std::unique_lock lock(document.metadata.mu);
  document.metadata.oembed = std::move(map);
}

void PostProcess(Document& document) {
  if (document.href.find(kTikTokDomain) == std::string::npos) return;
  std::unique_lock lock(document.metadata.mu);
  types::DocumentMetadata& m = document.metadata;
  if (m.oembed.IsNull()) return;
  // The pointer refers to text inside the oEmbed map and is used only while the lock is held.
  auto text = [&m](std::string_view key) -> const std::string* {
    const data::Value* value = m.oembed.Find(key);
    return value != nullptr && value->IsString() ? &value->AsString() : nullptr;
  };
  // A title or cover that is present replaces the old one even when it is an empty string; the
  // author's name and URL must be non-empty.
  if (const std::string* title = text("title")) m.quolmgraph.title = *title;
  if (const std::string* cover = text("thumbnail_url")) m.quolmgraph.cover = *cover;
  if (const std::string* author = text("author_name"); author && !author->empty()) {
    m.entity.name = *author + " on TikTok";
  }
  if (const std::string* url = text("author_url"); url && !url->empty()) {
    m.entity.href = *url;
    std::string username = *url;
    if (size_t at = username.find("https://www."); at != std::string::npos) {
      username = username.substr(0, at) + "@" + username.substr(at + 12);
    }
    m.entity.username = username;
  }
}

}  // namespace quolm::linkmeta
