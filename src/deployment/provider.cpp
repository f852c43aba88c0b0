/*
 * Turns site data into provider records, checks them, and works out which files they publish and
 * where. Decoding rejects values of the wrong type but accepts missing ones, which are left to
 * validation. Validation, readiness and file listing all begin with the same root check, which
 * also attaches the engine looked up by kind; the first two then hand over to that engine.
 * Decoding helpers return at the first error, which names the key at fault.
 */
#include "deployment/provider.h"

#include "base/text.h"
#include "base/url.h"
#include "data/json.h"
#include "deployment/errors.h"
#include "deployment/log.h"
#include "deployment/walk.h"

namespace quolm::deployment {

using base::Error;
using base::Result;
using data::KindName;
using data::TemplateData;
using data::Value;

namespace {

Error TypeError(std::string_view key, const Value& value, std::string_view want) {
  return Error::New(std::string(key) + ": cannot use " + std::string(KindName(value)) + " as " +
                    std::string(want));
}

// A text field: absent or null leaves it empty.
Error DecodeText(const TemplateData& m, std::string_view key, std::string& out) {
  const Value* v = m.Find(key);
  if (v == nullptr || v->IsNull()) return Error();
  if (!v->IsString()) return TypeError(key, *v, "string");
  out = v->AsString();
  return Error();
}

// Appends to `out`, so items before a bad one remain there when it fails. An error names the
// list's key, without the item's position.
Error DecodeTextList(const Value& v, std::string_view key, std::vector<std::string>& out) {
  if (v.IsNull()) return Error();
  if (!v.IsList()) return TypeError(key, v, "[]string");
  // A list value may hold no item storage at all; that counts as an empty list.
  if (!v.AsList().items) return Error();
  for (const Value& item : *v.AsList().items) {
    if (!item.IsString()) return TypeError(key, item, "string");
    out.push_back(item.AsString());
  }
  return Error();
}

Error DecodeFilter(const TemplateData& m, std::string_view key, FilterRules& out) {
  const Value* v = m.Find(key);
  if (v == nullptr || v->IsNull()) return Error();
  if (!v->IsMap()) return TypeError(key, *v, "FilterRules");
  const TemplateData& f = v->AsMap();
  // The nested keys are built from this one, so a bad list is reported as, say, "include.paths".
  std::string k(key);
  if (const Value* p = f.Find("paths")) {
    if (Error err = DecodeTextList(*p, k + ".paths", out.paths)) return err;
  }
  if (const Value* t = f.Find("types")) {
    if (Error err = DecodeTextList(*t, k + ".types", out.types)) return err;
  }
  return Error();
}

Error DecodeSecrets(const TemplateData& m, Secrets& out) {
  const Value* v = m.Find("secrets");
  if (v == nullptr || v->IsNull()) return Error();
  if (!v->IsList()) return TypeError("secrets", *v, "[]Secret");
  if (!v->AsList().items) return Error();
  size_t i = 0;
  for (const Value& item : *v->AsList().items) {
    // Builds the key with the current index and then advances it: the first item is "secrets[0]",
    // the second "secrets[1]".
    std::string key = "secrets[" + std::to_string(i++) + "]";
    Secret secret;
    if (item.IsMap()) {
      if (Error err = DecodeText(item.AsMap(), "name", secret.name)) return Error::Wrap(err, key);
      if (Error err = DecodeText(item.AsMap(), "key", secret.key)) return Error::Wrap(err, key);
    } else if (!item.IsNull()) {
      return TypeError(key, item, "Secret");
    }
    // A null item stays an empty declaration, which validation reports.
    out.items.push_back(std::move(secret));
  }
  return Error();
}

}  // namespace

// A null value gives a provider with empty fields instead of an error; ValidateRoot later rejects
// its missing kind.
Result<Provider> Provider::FromValue(const Value& value) {
  Provider p;
  if (value.IsNull()) return p;
  if (!value.IsMap()) return TypeError("provider", value, "Provider");
  const TemplateData& m = value.AsMap();
  if (Error err = DecodeText(m, "kind", p.kind)) return err;
  if (Error err = DecodeText(m, "endpoint", p.endpoint)) return err;
  if (Error err = DecodeText(m, "base_url", p.base_url)) return err;
  if (const Value* c = m.Find("config"); c != nullptr && !c->IsNull()) {
    if (!c->IsMap()) return TypeError("config", *c, "map[string]interface {}");
    p.config = c->AsMap();
  }
  if (Error err = DecodeSecrets(m, p.secrets)) return err;
  if (Error err = DecodeFilter(m, "include", p.include)) return err;
  if (Error err = DecodeFilter(m, "exclude", p.exclude)) return err;
  return p;
}

Result<HostingProviders> DecodeProviders(const Value& value) {
  HostingProviders providers;
  if (value.IsNull()) return providers;
  if (!value.IsMap()) return TypeError("providers", value, "map[string]Provider");
  for (const auto& [name, entry] : value.AsMap().entries()) {
    // The null pointer keeps the name in the map, so ValidateProviders can report that entry as
    // empty.
    if (entry.IsNull()) {
      providers[name] = nullptr;
      continue;
    }
    auto p = Provider::FromValue(entry);
    if (!p.ok()) return Error::Wrap(p.error(), "provider " + base::Quote(name));
    providers[name] = std::make_shared<Provider>(std::move(*p));
  }
  return providers;
}

// Passes TypeError to the table, so engine settings fail with the same wording as the provider's
// own fields.
data::FieldTable ConfigFields() {
  return data::FieldTable([](const Value& v, std::string_view key, std::string_view want) {
    return TypeError(key, v, want);
  });
}

// Encoding and decoding again means the field table sees values as the JSON decoder produces them,
// whatever form they had in the site data. Each of the stages names itself in its error.
Error Provider::DecodeConfig(const data::FieldTable& target) const {
  if (config.IsNull() || config.Size() == 0) return Error();
  auto json = data::EncodeJSON(Value(config));
  if (!json.ok()) return Error::Wrap(json.error(), "encode config");
  auto decoded = data::DecodeJSON(*json);
  if (!decoded.ok()) return Error::Wrap(decoded.error(), "decode config");
  if (!decoded->IsMap()) return Error::New("decode config: config is not an object");
  if (Error err = target.Decode(decoded->AsMap())) return Error::Wrap(err, "decode config");
  return Error();
}

// A key present with a null value still counts, since the test is whether Find returns an entry.
bool Provider::HasConfigKey(std::string_view key) const {
  return !config.IsNull() && config.Find(key) != nullptr;
}

namespace {

// A byte a URL path segment holds as it is (RFC 3986 "pchar": unreserved characters,
// sub-delimiters, ":" and "@"); every other byte is percent-encoded.
bool SegmentByte(unsigned char c) {
  // Plain ASCII ranges are used, so the answer does not depend on the locale and bytes from 0x80
  // up are encoded.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Each segment of a relative path escaped for a URL path.
std::string EscapeRelPath(std::string_view rel) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(rel.size());
  for (unsigned char c : rel) {
    // Slashes stay as separators: "a b/c%.txt" becomes "a%20b/c%25.txt".
    if (c == '/' || SegmentByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits, then the low four: a space is 0x20 and gives "20". `c` must be
      // unsigned, or bytes from 0x80 up could index before the table.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Leading slashes are dropped first, so "//css/a b.css" without a base_url becomes
// "/css/a%20b.css" and not a path with several slashes in front.
std::string Provider::DestinationURL(std::string_view rel) const {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (base_url.empty()) return "/" + EscapeRelPath(rel);
  auto base = base::Url::Parse(base_url);
  if (!base.ok()) {
    // A base_url that does not parse is joined as text. Its trailing slashes are cut so that one
    // separates the two parts, and RedactURL still handles its password.
    std::string_view b = base_url;
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    return RedactURL(b) + "/" + std::string(rel);
  }
  return base->JoinPath({EscapeRelPath(rel)}).Redacted();
}

// Success means `engine` is not null, which callers rely on when they dereference it. The call
// writes to the provider, so threads must not share one object; DeployProviders gives each task a
// copy.
Error Provider::ValidateRoot() {
  if (kind.empty()) return ErrMissingKind();
  if (endpoint.empty()) return ErrMissingEndpoint();
  engine = LookupEngine(kind);
  if (engine == nullptr) return WithDetail(ErrUnknownKind(), kind);
  if (Error err = secrets.Validate()) {
    return Error::Wrap(err, "provider " + base::Quote(kind) + " secrets");
  }
  // Compiled here only to report bad patterns early; the result is dropped, and the functions that
  // filter files compile their own.
  if (auto filter = CompiledFilter::Compile(include, exclude); !filter.ok()) {
    return Error::Wrap(filter.error(), "provider " + base::Quote(kind) + " filter");
  }
  return Error();
}

Error Provider::Validate() {
  if (Error err = ValidateRoot()) return err;
  return engine->Validate(*this);
}

Error Provider::Ready(const Context& ctx, const Session* session) {
  // Static, so the pointer handed to the engine stays valid after this call returns.
  static const Session kEmpty;
  if (session == nullptr) session = &kEmpty;
  if (Error err = ValidateRoot()) return err;
  return engine->Ready(ctx, session, *this);
}

// Works on the whole walk or not at all: an error from the filter on one file discards the list
// collected so far.
Result<std::vector<File>> Provider::DeploymentFiles(const std::string& root) {
  if (Error err = ValidateRoot()) return err;
  auto filter = CompiledFilter::Compile(include, exclude);
  if (!filter.ok()) return filter.error();
  auto walked = WalkDeploymentRoot(root);
  if (!walked.ok()) return walked.error();
  std::vector<File> files;
  for (File& f : *walked) {
    auto in = filter->Includes(f);
    if (!in.ok()) return in.error();
    // The file is moved only after the filter has looked at it, and the walked list is not used
    // again.
    if (*in) files.push_back(std::move(f));
  }
  return files;
}

}  // namespace quolm::deployment
