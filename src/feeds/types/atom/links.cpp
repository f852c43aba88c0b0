/*
 * Decides which links of a feed or entry lead back to the site and which lead away. The choice
 * rests on comparing hosts after Link::URL has parsed the href, which it does anew on each call.
 * Lookups return copies, so changing a result leaves the feed untouched.
 */
#include <string>

#include "base/fold.h"
#include "feeds/types/atom/atom.h"
#include "feeds/types/hosted/hosted.h"

namespace quolm::feeds::types::atom {

using base::EqualFold;

namespace {

std::string_view WithoutWww(std::string_view host) {
  if (host.substr(0, 4) == "www.") host.remove_prefix(4);
  return host;
}

bool IsEnclosure(const Link& link) { return EqualFold(link.rel, "enclosure"); }

}  // namespace

bool SameHost(std::string_view a, std::string_view b) {
  return EqualFold(WithoutWww(a), WithoutWww(b));
}

std::optional<base::Url> Link::URL() const {
  if (href.empty()) return std::nullopt;
  auto parsed = base::Url::Parse(href);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

bool Link::IsExternal(const std::optional<base::Url>& base) const {
  const std::optional<base::Url> url = URL();
  // A relative href such as "/post/1" parses but has no host, so it stays within the site.
  if (!url || url->host.empty()) return false;
  if (!base) return true;
  if (EqualFold(rel, "shorturl")) return false;
  return !SameHost(url->host, base->host);
}

bool IsExternal(const std::optional<Link>& link, const std::optional<base::Url>& base) {
  return link && link->IsExternal(base);
}

std::optional<Link> Entry::Link(std::string_view rel) const {
  for (const atom::Link& link : links) {
    if (link.rel == rel || (rel == "alternate" && link.rel.empty())) return link;
  }
  return std::nullopt;
}

std::optional<Link> Entry::InternalLink(const base::Url& base) const {
  const std::string base_hostname(WithoutWww(base.Hostname()));
  // The first pass takes links in document order, and each is tried as written and then in its
  // rewritten form before the next one is looked at.
  for (const atom::Link& link : links) {
    if (IsEnclosure(link)) continue;
    const std::optional<base::Url> url = link.URL();
    if (!url) continue;
    if (SameHost(url->host, base.host)) return link;
    // A post on the hosted platform links to its author-subdomain form, while the site's
    // own URL is the platform-domain form.
    const base::Url rewritten = hosted::URL(*url);
    if (EqualFold(rewritten.Hostname(), base_hostname)) {
      // The rewritten address goes into a copy, so the entry keeps the href it was read with.
      atom::Link found = link;
      found.href = rewritten.String();
      return found;
    }
  }
  // No link matched the site. These two passes do not parse the href, so they can return a link
  // that the first pass skipped as unparsable. The result is empty only when the entry has no
  // links besides enclosures.
  for (const atom::Link& link : links) {
    if (!IsEnclosure(link) && (link.rel == "alternate" || link.rel.empty())) return link;
  }
  for (const atom::Link& link : links) {
    if (!IsEnclosure(link)) return link;
  }
  return std::nullopt;
}

std::vector<base::Url> Entry::ExternalURLs(const std::optional<base::Url>& base) const {
  std::vector<base::Url> urls;
  for (const atom::Link& link : links) {
    if (IsEnclosure(link) || !link.IsExternal(base)) continue;
    if (auto url = link.URL()) urls.push_back(std::move(*url));
  }
  return urls;
}

std::optional<Link> Atom::Link(std::string_view rel) const {
  for (const atom::Link& link : links) {
    if (link.rel == rel) return link;
  }
  // The fallback applies to whatever rel was asked for, so callers can tell it from a real match
  // by its rel "origin".
  if (!origin) return std::nullopt;
  atom::Link root;
  root.rel = "origin";
  base::Url site_root;
  site_root.path = "/";
  root.href = origin->ResolveReference(site_root).String();
  return root;
}

}  // namespace quolm::feeds::types::atom
