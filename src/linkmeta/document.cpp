/*
 * Downloads a page and its site's home page, indexes both trees and runs the extraction jobs over
 * them in parallel. Download fills the trees and the verified flag; Scrape refuses to run without
 * the trees, prepares the parsed base URL and the indexes, and only then starts the jobs, which
 * share the Document by reference. The link and query helpers use that prepared state when it
 * fits, and otherwise build a temporary base or index for the one call.
 */
#include "linkmeta/document.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <libpsl.h>

#include <iostream>
#include <thread>

#include "base/text.h"
#include "document/selector.h"
#include "linkmeta/jobs.h"
#include "linkmeta/verified/verified.h"

namespace quolm::linkmeta {

using base::Error;

const Error& ErrReadiness() {
  static const Error kErr = Error::New("document not ready");
  return kErr;
}

std::ostream& ScrapeSettings::out() const { return writer != nullptr ? *writer : std::cout; }

namespace {

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

const psl_ctx_t* PublicSuffixList() {
  // The newest of the library's built-in list and the system's copy.
  static const psl_ctx_t* const kList = psl_latest(nullptr);
  return kList;
}

// A failed fetch that got as far as a TLS handshake still says why the site is not verified.
void ExplainTls(const fetch::Page& page, const ScrapeSettings& s) {
  if (page.response.tls.used && !page.response.received) {
    verified::Verified(page.request, page.response, s.verbose, s.out());
  }
}

}  // namespace

std::string RegistrableDomain(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower.empty()) return "";
  if (IsIpAddress(lower)) return lower;
  const psl_ctx_t* list = PublicSuffixList();
  if (list == nullptr) return "";
  const char* domain = psl_registrable_domain(list, lower.c_str());
  return domain != nullptr ? std::string(domain) : "";
}

std::string Document::DisplayHref() const {
  auto url = base::Url::Parse(href);
  return url.ok() ? fetch::DisplayHref(*url) : fetch::RedactedText(href);
}

std::shared_ptr<const Document::Base> Document::MakeBase() const {
  auto made = std::make_shared<Base>();
  made->href = href;
  auto url = base::Url::Parse(href);
  if (url.ok()) {
    // The full copy must be taken before the user information is removed from the local URL. When
    // href does not parse, both URLs and the domain stay empty.
    made->full = *url;
    made->domain = RegistrableDomain(url->Hostname());
    url->user.reset();
    made->url = std::move(*url);
  }
  return made;
}

// Comparing the stored text with href means a changed href is noticed at once. The replacement is
// returned without being stored, so this writes no member and jobs can call it at the same time.
std::shared_ptr<const Document::Base> Document::CurrentBase() const {
  if (base_ != nullptr && base_->href == href) return base_;
  return MakeBase();
}

// On a page with path /a/b, "./c" is parsed as "c" and resolves to /a/c. The failure paths return
// the reference untouched, with its "./" still on.
std::string Document::RelativeHref(std::string_view ref) const {
  if (ref.empty()) return "";
  std::string_view trimmed = ref;
  if (trimmed.substr(0, 2) == "./") trimmed.remove_prefix(2);
  auto page = CurrentBase();
  if (!page->url.has_value()) return std::string(ref);
  auto parsed = base::Url::Parse(trimmed);
  if (!parsed.ok()) return std::string(ref);
  return page->url->ResolveReference(*parsed).String();
}

// A relative link has no host and so no domain, which makes it internal; the same goes for a host
// whose registrable domain is unknown. Two subdomains of one registrable domain are internal to
// each other.
bool Document::ExternalHref(std::string_view ref) const {
  if (ref.empty()) return false;
  auto page = CurrentBase();
  auto link = base::Url::Parse(ref);
  if (!page->full.has_value() || !link.ok()) return false;
  std::string link_domain = RegistrableDomain(link->Hostname());
  if (page->domain.empty() || link_domain.empty()) return false;
  return page->domain != link_domain;
}

std::shared_ptr<const ElementIndex> Document::Index(const Node* tree) const {
  for (const auto& index : {html_index_, root_index_}) {
    if (index != nullptr && index->tree() == tree) return index;
  }
  return std::make_shared<const ElementIndex>(tree);
}

const Node* Document::Query(const std::vector<std::string>& selectors) const {
  if (!Downloaded()) return nullptr;
  auto index = Index(html.root);
  for (const std::string& selector : selectors) {
    auto group = document::CompileSelector(selector);
    // Selectors are compiled one at a time, so a match for an earlier selector is returned before
    // a later, invalid one is reached.
    if (group == nullptr) return nullptr;
    if (const Node* found = index->Query(html.root, *group)) return found;
  }
  return nullptr;
}

std::vector<const Node*> Document::QueryAll(const std::vector<std::string>& selectors) const {
  if (!Downloaded()) return {};
  return Index(html.root)->QueryAll(html.root, selectors);
}

std::vector<const Node*> Document::QueryRoot(const std::vector<std::string>& selectors) const {
  if (!Downloaded()) return {};
  auto index = Index(html.root);
  std::vector<const Node*> out;
  for (const std::string& selector : selectors) {
    auto group = document::CompileSelector(selector);
    if (group == nullptr) return {};
    // The flag lets the top node match too. It is tested again for each selector, so it can appear
    // more than once.
    for (const Node* node : index->QueryAll(html.root, *group, true)) out.push_back(node);
  }
  return out;
}

Error Document::Download(const ScrapeSettings& s) {
  if (Downloaded()) return Error();
  if (!Ready()) return ErrReadiness();
  std::ostream& w = s.out();
  const std::string shown = base::Quote(DisplayHref());
  fetch::Progress(s.verbose, w, fmt::format("document {} downloading\n", shown));
  fetch::Page page;
  if (Error err = fetch::GetHTML(*s.context, href, s.headers, s.timeout, s.verbose, w, page)) {
    ExplainTls(page, s);
    return err;
  }
  // Set before the home page is fetched: if that fails while root is still null, Downloaded()
  // stays false and another Download starts over.
  html = page.tree;
  auto root_href = fetch::RootHref(href);
  if (!root_href.ok()) return root_href.error();
  // Compared as text, so a home page spelled differently from what RootHref returns is fetched a
  // second time.
  if (*root_href == href) {
    root = html;
    verified = verified::Verified(page.request, page.response, s.verbose, w);
    return Error();
  }
  fetch::Page home;
  if (Error err =
          fetch::GetHTML(*s.context, *root_href, s.headers, s.timeout, s.verbose, w, home)) {
    ExplainTls(home, s);
    return err;
  }
  root = home.tree;
  verified = verified::Verified(home.request, home.response, s.verbose, w);
  fetch::Progress(s.verbose, w, fmt::format("document {} downloaded\n", shown));
  return Error();
}

Error Document::Scrape(const ScrapeSettings& s) {
  if (!Ready() || !Downloaded()) return ErrReadiness();
  // Before the jobs start: they only read these.
  base_ = MakeBase();
  html_index_ = std::make_shared<const ElementIndex>(html.root);
  root_index_ =
      root.root == html.root ? html_index_ : std::make_shared<const ElementIndex>(root.root);
  const auto& jobs = ExtractionJobs();
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  // Job 0 is left for the calling thread, so seven jobs start at most six threads.
  for (size_t i = 1; i < jobs.size(); ++i) {
    try {
      threads.emplace_back(jobs[i], std::ref(*this), std::cref(s));
    } catch (const std::system_error&) {
      jobs[i](*this, s);  // no thread to spare: run it here
    }
  }
  jobs[0](*this, s);
  // The jobs share this document, so all of them must have ended before PostProcess works on it.
  for (std::thread& t : threads) t.join();
  PostProcess(*this);
  return Error();
}

}  // namespace quolm::linkmeta
