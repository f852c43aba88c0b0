// The extraction jobs of a scrape: page metadata, links, site entity, oEmbed, Open Graph,
// Twitter card and media, each storing its own part of a Document's results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linkmeta/document.h"
#include "linkmeta/types/types.h"

namespace quolm::linkmeta {

using Job = void (*)(Document& document, const ScrapeSettings& settings);

// The seven jobs, which may run at the same time over one document.
const std::vector<Job>& ExtractionJobs();

void PageMetadataJob(Document& document, const ScrapeSettings& settings);
void LinkMetadataJob(Document& document, const ScrapeSettings& settings);
void EntityJob(Document& document, const ScrapeSettings& settings);
void OEmbedJob(Document& document, const ScrapeSettings& settings);
void OpenGraphJob(Document& document, const ScrapeSettings& settings);
void TwitterCardJob(Document& document, const ScrapeSettings& settings);
void MediaJob(Document& document, const ScrapeSettings& settings);

// Site-specific corrections once all jobs are done (TikTok pages take their oEmbed data).
void PostProcess(Document& document);

// The links a tree declares (mentions, following, identity, feeds, other links).
types::QuolmLinkMetadata CollectLinks(const Document& document, const Node* tree);

// Whether a feed element is a comments feed rather than the site's own.
bool IsCommentFeed(const Node* element, std::string_view href);
// Wildcard matching of trimmed, lower-cased texts; "*" matches any run of characters.
bool WildcardMatch(std::string_view pattern, std::string_view value);

// Media types and dimensions read from an href.
std::string MimeTypeFromHref(std::string_view href);
void DimensionsFromHref(std::string_view href, int64_t& width, int64_t& height);

// True when `host` is `domain` or one of its subdomains (ignoring ASCII case).
bool OnDomain(std::string_view host, std::string_view domain);

}  // namespace quolm::linkmeta
