/*
 * Checks a command's arguments and options and reports the first rule broken as an error, an empty
 * Error meaning that the input is accepted. The checks read the command and change nothing in it.
 * One of them is built at run time for a given count, and the website check starts with the shared
 * one-argument check.
 */
#include "cmd/validators.h"

#include <string>

#include "base/url.h"

namespace quolm::cmd::validators {

namespace {

std::string Count(const Command& c) { return std::to_string(c.args().size()); }

}  // namespace

std::function<Error(Command&)> ExactArgs(size_t n) {
  // The count is captured by value because the returned function outlives this call.
  return [n](Command& c) -> Error {
    if (c.args().size() != n) {
      return Error::New("expected " + std::to_string(n) + " argument(s), got " + Count(c) + " (" +
                        c.args().Joined() + ")");
    }
    return Error();
  };
}

Error ExactlyOneArgument(Command& c) {
  if (c.args().size() != 1) {
    return Error::New("expected exactly 1 argument, got " + Count(c) + " (" + c.args().Joined() +
                      ")");
  }
  return Error();
}

Error Incremental(Command& c) {
  bool incremental = c.options().Get("incremental") == "true";
  // An empty page option counts as not given, so the two options pass only when both are set or
  // both are absent.
  bool page = !c.options().Get("page").empty();
  if (incremental && !page) return Error::New("--page is required when --incremental is set");
  if (page && !incremental) return Error::New("--page can only be used when --incremental is set");
  return Error();
}

Error CmsNewWebsite(Command& c) {
  // The count is checked before args()[0] is read, so the index is within range.
  if (Error e = ExactlyOneArgument(c)) return e;
  auto path = base::Url::Parse(c.args()[0]);
  if (!path.ok()) return path.error();
  // A plain path has no scheme and passes, as does a file URL.
  if (!path->scheme.empty() && path->scheme != "file") {
    return Error::New("path scheme \"" + path->scheme + "\" invalid");
  }
  std::string baseurl = c.options().Get("baseurl");
  auto u = base::Url::Parse(baseurl);
  if (!u.ok()) return Error::New("baseurl \"" + baseurl + "\" invalid");
  // A base URL without a scheme, such as "example.com", parses but is refused here.
  if (u->scheme != "https" && u->scheme != "http") {
    return Error::New("baseurl scheme \"" + u->scheme + "\" invalid");
  }
  return Error();
}

Error PageFilter(Command& c) {
  if (c.args().size() > 1) {
    return Error::New("expected no more than 1 argument(s), got " + Count(c));
  }
  // No argument at all is accepted; a given filter must match one of the three words exactly.
  if (c.args().size() == 1) {
    const std::string& f = c.args()[0];
    if (f != "all" && f != "pages" && f != "drafts") {
      return Error::New("filter \"" + f + "\" unknown (expected one of: all, pages, drafts)");
    }
  }
  return Error();
}

Error Graph(Command& c) {
  if (c.args().size() != 1) {
    return Error::New("expected exactly 1 arguments, got " + Count(c) + " (" + c.args().Joined() +
                      ")");
  }
  const std::string& href = c.args()[0];
  auto u = base::Url::Parse(href);
  if (!u.ok()) return Error::New("URL \"" + href + "\" invalid");
  if (u->scheme != "http" && u->scheme != "https") {
    return Error::New("scheme \"" + u->scheme + "\" invalid");
  }
  std::string format = c.options().Get("format");
  static const char* const kFormats[] = {"json", "JSON", "yaml", "YAML", "yml", "YML"};
  // Spellings are compared exactly, so "json" and "JSON" pass while "Json" or an empty format
  // falls through to the error.
  for (const char* f : kFormats) {
    if (format == f) return Error();
  }
  return Error::New("format \"" + format + "\" invalid");
}

}  // namespace quolm::cmd::validators
