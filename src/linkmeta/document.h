// A web page for link scraping: its URL, the parsed page and site home page, the metadata
// and media the extraction jobs find, and the URL and query helpers they use.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "document/node.h"
#include "linkmeta/element_index.h"
#include "linkmeta/fetch/fetch.h"
#include "linkmeta/types/types.h"

namespace quolm::linkmeta {

using document::Node;
using document::Tree;

// "document not ready": a download or scrape without the URL or trees it needs.
const base::Error& ErrReadiness();

// What every download, fetch and job of one scrape shares.
struct ScrapeSettings {
  const fetch::Context* context = &fetch::Background();
  bool verbose = false;
  fetch::Headers headers;
  int timeout = 10;
  std::ostream* writer = nullptr;  // standard output when null

  std::ostream& out() const;
};

class Document {
 public:
  Document() = default;
  explicit Document(std::string href) : href(std::move(href)) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The page URL as given. It may carry user information, which is sent with requests but
  // never shown: every URL the scrape reports is resolved against `href` without it.
  std::string href;
  types::DocumentMetadata metadata;
  std::vector<types::Media> media;
  Tree html;
  // The site's home page; the same tree as `html` when the page is the home page.
  Tree root;
  // Set by Download from the connection that delivered the home page.
  bool verified = false;

  bool Ready() const { return !href.empty(); }
  bool Downloaded() const { return html.root != nullptr && root.root != nullptr; }

  base::Error Download(const ScrapeSettings& settings);
  // Runs the seven extraction jobs at once, then the site-specific post-processing.
  base::Error Scrape(const ScrapeSettings& settings);

  // `ref` (a leading "./" removed) resolved against the page URL; as given when either does
  // not parse; empty stays empty.
  std::string RelativeHref(std::string_view ref) const;
  // True when `ref` is on another registrable domain than the page.
  bool ExternalHref(std::string_view ref) const;
  // The page URL as shown: without user information.
  std::string DisplayHref() const;

  // The first element matching the first selector that matches anything.
  const Node* Query(const std::vector<std::string>& selectors) const;
  // Every match of every selector, in selector order, then document order.
  std::vector<const Node*> QueryAll(const std::vector<std::string>& selectors) const;
  // Like QueryAll, with the top node first when it matches.
  std::vector<const Node*> QueryRoot(const std::vector<std::string>& selectors) const;

  // The element index of `tree` (the root of `html` or `root`): the one the running scrape
  // built, else a new one.
  std::shared_ptr<const ElementIndex> Index(const Node* tree) const;

 private:
  // The page URL parsed once for a scrape's thousands of link resolutions, with its
  // registrable domain; used while `href` is still the URL it was made from.
  struct Base {
    std::string href;
    std::optional<base::Url> url;   // without user information; empty when it does not parse
    std::optional<base::Url> full;  // as given
    std::string domain;
  };
  std::shared_ptr<const Base> MakeBase() const;
  std::shared_ptr<const Base> CurrentBase() const;
  std::shared_ptr<const Base> base_;
  // Built by Scrape before the jobs start; `root_index_` is `html_index_` for a home page.
  std::shared_ptr<const ElementIndex> html_index_;
  std::shared_ptr<const ElementIndex> root_index_;
};

// The registrable domain of a host name (public suffix plus one label); empty when it has
// none. An IP address is its own.
std::string RegistrableDomain(std::string_view host);

}  // namespace quolm::linkmeta
