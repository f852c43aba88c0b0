// Query: legacy qm-query="target ? name : keys" appends a query parameter to a URL attribute.
#include <set>

#include "templates/migrate/rules/helpers.h"
#include "templates/migrate/rules/rules.h"

namespace quolm::templates::migrate::rules {

namespace {

// One query parameter to add: the attribute to extend, the parameter name and the keys that supply
// its value.
struct Declaration {
  std::string target;
  std::string name;
  std::vector<std::string> keys;
};

// "href ? page : p, q" gives target href, name page and keys p and q. Empty pieces are errors at
// both levels, so even a trailing semicolon or comma is refused.
base::Result<std::vector<Declaration>> ParseDeclarations(std::string_view value) {
  std::vector<Declaration> out;
  for (const std::string& d : Split(value, ';')) {
    std::string t = Trim(d);
    if (t.empty()) return ManualMigrationRequired("legacy query contains an empty declaration");
    size_t question = t.find('?');
    // The colon is searched for only after the question mark; without a question mark it becomes
    // npos too.
    size_t colon = question == std::string::npos ? question : t.find(':', question + 1);
    Declaration decl;
    if (colon != std::string::npos) {
      decl.target = Trim(t.substr(0, question));
      decl.name = Trim(t.substr(question + 1, colon - question - 1));
    }
    // This also catches a missing separator, since target and name then stay empty. The colon + 1
    // below relies on that.
    if (decl.target.empty() || decl.name.empty()) {
      return ManualMigrationRequired("legacy query declaration is malformed");
    }
    for (const std::string& k : Split(t.substr(colon + 1), ',')) {
      std::string key = Trim(k);
      if (key.empty()) {
        return ManualMigrationRequired("legacy query contains an empty template-data keypath");
      }
      decl.keys.push_back(std::move(key));
    }
    out.push_back(std::move(decl));
  }
  return out;
}

size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string_view::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// `url` with "&name=value" inserted before its fragment.
std::string AppendBeforeFragment(const std::string& url, char separator, const std::string& part) {
  // Without a fragment hash is npos, and substr(0, npos) takes the whole URL. "/s?a=1#top" with
  // '&' and "b=2" becomes "/s?a=1&b=2#top".
  size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  return url.substr(0, hash) + separator + part + fragment;
}

// The first parameter on an attribute; `variable` is set when the URL is one ${ ... } value.
base::Result<std::string> AppendQueryComponent(const std::string& url, const std::string& part,
                                               bool& variable) {
  std::string t = Trim(url);
  // With a single span filling the value, the text of the URL is unknown here. The '?' is
  // therefore an assumption, and Rewrite reports it as a warning.
  if (t.rfind("${", 0) == 0 && !t.empty() && t.back() == '}' && Count(t, "${") == 1) {
    variable = true;
    return url + "?" + part;
  }
  if (url.find("${") != std::string::npos) {
    return ManualMigrationRequired("legacy query target URL contains mixed template interpolation");
  }
  size_t hash = url.find('#');
  // Only the part before the fragment counts: "/a#x?y" has no query, so its first parameter starts
  // with '?'.
  bool has_query = url.substr(0, hash).find('?') != std::string::npos;
  return AppendBeforeFragment(url, has_query ? '&' : '?', part);
}

}  // namespace

std::vector<std::string> Query::Selectors() const { return {"[qm-query]", "[data-qm-query]"}; }

std::string Query::Message() const {
  return "migrated legacy qm-query to templated URL attributes";
}

base::Result<bool> Query::Rewrite(Candidate& candidate) const {
  Node* el = candidate.element;
  if (el == nullptr) return ManualMigrationRequired("legacy query candidate element is nil");
  auto found = Directives(*el, "query");
  if (found.size() > 1) {
    return ManualMigrationRequired("element contains multiple legacy query directives");
  }
  if (found.empty()) return ManualMigrationRequired("legacy query attribute is missing");
  auto decls = ParseDeclarations(found[0]->value);
  if (!decls.ok()) return decls.error();
  // Copied because found[0] points into the attribute list that is replaced further down.
  std::string legacy_name = found[0]->key;
  std::vector<Attribute> next;
  for (const Attribute& a : el->attributes()) {
    if (&a != found[0]) next.push_back(a);
  }
  bool variable = false;
  // Indexes into next that already got a parameter. They stay valid because next is not resized in
  // the loop.
  std::set<size_t> extended;
  for (const Declaration& d : *decls) {
    size_t at = 0;
    while (at < next.size() && !EqualFoldAscii(next[at].key, d.target)) ++at;
    // The qm-query attribute is not in next, so it can't be its own target.
    if (at == next.size()) {
      return ManualMigrationRequired("legacy query target attribute is missing");
    }
    std::string part = d.name + "=${ " + Join(d.keys, ", ") + ", \"\" }";
    // Only the first parameter goes through AppendQueryComponent. It leaves a "${" in the URL,
    // which a second call would refuse as mixed interpolation. "href?a:x; href?b:y" on "/s#r"
    // gives /s?a=${ x, "" }#r, then /s?a=${ x, "" }&b=${ y, "" }#r.
    if (extended.insert(at).second) {
      auto url = AppendQueryComponent(next[at].value, part, variable);
      if (!url.ok()) return url.error();
      next[at].value = std::move(*url);
    } else {
      next[at].value = AppendBeforeFragment(next[at].value, '&', part);
    }
  }
  // Nothing on the element changes before this line, so each manual-migration error above leaves
  // it as it was.
  el->mutable_attributes() = std::move(next);
  EnsureApplyMarker(*el, legacy_name);
  // The warning is returned as an error although the rewrite is already in place. Callers must
  // test it with IsWarning and not take it for a failure.
  if (variable) {
    return MigrationWarning(
        "a template-variable URL may already render a query string or fragment");
  }
  return true;
}

}  // namespace quolm::templates::migrate::rules
