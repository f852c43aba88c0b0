/*
 * Turns an href into a request, sends it and hands back the body or a parsed page. GetHTML runs
 * the full path: NewRequest parses the href and builds the headers, Fetch calls Transfer and
 * applies the status rule, Bytes takes the body out, and ParseDocument builds the tree. Bytes has
 * to come after Fetch, because it reads the Response that Fetch filled. Progress lines show the
 * URL through DisplayHref or RedactedText, which drop the user information.
 */
#include "linkmeta/fetch/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "base/version.h"
#include "document/parse.h"
#include "linkmeta/fetch/transfer.h"

namespace quolm::linkmeta::fetch {

using base::Error;

const Error& ErrFetch() {
  static const Error kErr = Error::New("fetch error");
  return kErr;
}

// Static storage keeps this context alive until the program ends, so a Request can hold its
// address.
const Context& Background() {
  static const Context kBackground;
  return kBackground;
}

std::string DisplayHref(const base::Url& url) {
  if (!url.user.has_value()) return url.String();
  base::Url copy = url;
  copy.user.reset();
  return copy.String();
}

// Works on plain text, since the href may have failed to parse. For "//user:pw@host/p", start is 2
// and end is 14, the "@" sits 7 into the authority, and the result is "//" plus the text from
// position 10, "host/p".
std::string RedactedText(std::string_view href) {
  size_t start = href.find("//");
  if (start == std::string_view::npos) return std::string(href);
  start += 2;
  size_t end = href.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = href.size();
  // The last "@" counts because a password may hold an unescaped one. Cutting at "/", "?" or "#"
  // first keeps an "@" in the path or query out of the search.
  size_t at = href.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(href);
  return std::string(href.substr(0, start)) + std::string(href.substr(start + at + 1));
}

// upper is true at the start and after each "-", so "x-API-key" becomes "X-Api-Key".
std::string CanonicalHeaderName(std::string_view name) {
  // Names holding characters outside the token set are left as they are.
  for (char c : name) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Progress(bool verbose, std::ostream& w, std::string_view line) {
  if (!verbose) return;
  // One mutex serves all streams, so two jobs given the same stream take turns. The caller
  // supplies the line break as part of the line.
  static std::mutex mu;
  std::lock_guard lock(mu);
  w.write(line.data(), static_cast<std::streamsize>(line.size()));
  w.flush();
}

// The request stores the address of context, which must therefore outlive it. A header name with
// three values becomes three entries, in the order given.
base::Result<Request> NewRequest(const Context& context, std::string_view method,
                                 std::string_view href, const Headers& headers, bool verbose,
                                 std::ostream& w) {
  Request request;
  request.context = &context;
  request.method = std::string(method);
  request.headers.emplace_back("User-Agent", std::string(base::kLinkMetadataUserAgent));
  auto url = base::Url::Parse(href);
  if (!url.ok()) {
    // The text as given may hold user information: show it only once parsed and stripped,
    // which it is not here, so the line names the failure alone.
    Progress(verbose, w,
             fmt::format("fetch {} request error: {}\n", base::Quote(RedactedText(href)),
                         url.error().message()));
    return url.error();
  }
  request.url = std::move(*url);
  for (const auto& [name, values] : headers) {
    for (const std::string& value : values) {
      request.headers.emplace_back(CanonicalHeaderName(name), value);
    }
  }
  return request;
}

base::Error Fetch(const Request& request, int timeout, bool verbose, std::ostream& w,
                  Response& response) {
  const std::string shown = DisplayHref(request.url);
  Progress(verbose, w, fmt::format("fetching {} {}\n", base::Quote(shown), request.method));
  Error transport;
  if (request.url.scheme != "http" && request.url.scheme != "https") {
    transport = Error::New(fmt::format("{} {}: unsupported protocol scheme {}",
                                       OperationName(request.method), base::Quote(shown),
                                       base::Quote(request.url.scheme)));
  } else {
    transport = Transfer(request, timeout, response);
  }
  if (response.received) {
    Progress(verbose, w,
             fmt::format("fetch {} {} {}\n", base::Quote(shown), response.status,
                         StatusText(response.status)));
  }
  // Transfer has already followed redirects, so a 3xx seen here had no Location and passes. A 404
  // fails even though its exchange went well.
  const bool failed_status = response.received && response.status >= 400 && response.status <= 599;
  if (!transport && !failed_status) return Error();
  // Transfer returns an error only while received is false, so its failures add the transport
  // error here, and a bad status adds the status line instead.
  std::vector<Error> errors{ErrFetch()};
  if (response.received) {
    errors.push_back(Error::New(fmt::format("fetch {} {} {}", base::Quote(shown), response.status,
                                            StatusText(response.status))));
  }
  if (transport) errors.push_back(transport);
  return Error::Join(std::move(errors));
}

base::Result<std::string> Bytes(const Request& request, Response& response, bool verbose,
                                std::ostream& w) {
  const std::string shown = base::Quote(DisplayHref(request.url));
  std::string_view type = response.content_type;
  // Parameters are cut for display: "text/html; charset=utf-8" is shown as "text/html". Without a
  // ";" the whole value stays.
  type = type.substr(0, type.find(';'));
  Progress(verbose, w, fmt::format("fetched {} {}\n", shown, type));
  if (response.body_error) {
    Progress(verbose, w,
             fmt::format("fetch {} read error: {}\n", shown, response.body_error.message()));
    return response.body_error;
  }
  // The body is moved, not copied, so it can be taken once. The clear leaves the moved-from string
  // in a known empty state.
  std::string body = std::move(response.body);
  response.body.clear();
  Progress(verbose, w, fmt::format("fetched {} {} bytes\n", shown, body.size()));
  return body;
}

base::Error GetHTML(const Context& context, std::string_view href, const Headers& headers,
                    int timeout, bool verbose, std::ostream& w, Page& page) {
  auto request = NewRequest(context, "GET", href, headers, verbose, w);
  if (!request.ok()) return request.error();
  page.request = std::move(*request);
  if (Error err = Fetch(page.request, timeout, verbose, w, page.response)) return err;
  auto body = Bytes(page.request, page.response, verbose, w);
  if (!body.ok()) return body.error();
  auto tree = document::ParseDocument(*body);
  if (!tree.ok()) {
    Progress(verbose, w,
             fmt::format("document {} parse error: {}\n",
                         base::Quote(DisplayHref(page.request.url)), tree.error().message()));
    return tree.error();
  }
  page.tree = std::move(*tree);
  return Error();
}

base::Result<std::string> RootHref(std::string_view href) {
  auto url = base::Url::Parse(href);
  if (!url.ok()) return url.error();
  if (url->path.empty() || url->path == "/") return std::string(href);
  url->path = "/";
  // raw_path is cleared along with path so that nothing of the old path is left in the URL.
  url->raw_path.clear();
  return url->String();
}

}  // namespace quolm::linkmeta::fetch
