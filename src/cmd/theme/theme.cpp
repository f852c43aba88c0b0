/*
 * Turns the config option into a loaded website and reads the package limits out of that website's
 * settings. The limits come from the website's template data, so a handler loads the website first
 * and passes it on.
 */
#include "cmd/theme/theme.h"

#include "base/url.h"

namespace quolm::cmd::theme {

using base::Error;
using data::Value;

base::Result<std::shared_ptr<site::Website>> LoadWebsite(const cli::Command& c) {
  const std::string config = c.options().Get("config");
  auto parsed = base::Url::Parse(config);
  if (!parsed.ok() || config.empty()) {
    return Error::New("invalid website config URI: " + config);
  }
  auto website = std::make_shared<site::Website>();
  // The parsed URL serves only as a check: the option's text goes into the path whole.
  website->uri = base::Url();
  website->uri->path = config;
  if (Error err = website->Load(false, nullptr, &c.out())) return err;
  return website;
}

base::Result<templates::theme::PackageLimits> PackageLimits(const site::Website& website) {
  templates::theme::PackageLimits limits;
  const Value* section =
      website.template_data.IsNull() ? nullptr : website.template_data.Find("theme_install");
  // A missing or null section is no error and keeps the default limits.
  if (section == nullptr || section->IsNull()) return limits;
  if (!section->IsMap()) return Error::New("theme_install must be a map");
  const std::pair<const char*, uint64_t*> settings[] = {{"max_bytes", &limits.max_bytes},
                                                        {"max_entries", &limits.max_entries}};
  for (const auto& [key, out] : settings) {
    const Value* v = section->AsMap().Find(key);
    if (v == nullptr || v->IsNull()) continue;
    // JSON settings files give every number as a float.
    double n = v->IsInt() ? static_cast<double>(v->AsInt()) : v->IsFloat() ? v->AsFloat() : 0;
    // The range test comes first because casting a double outside the uint64_t range is undefined;
    // its negated form also refuses NaN. A value of 2.5 casts to 2 and differs, so it fails, and a
    // string has become 0 and fails as well.
    if (!(n >= 1 && n <= 9.0e18) || n != static_cast<double>(static_cast<uint64_t>(n))) {
      return Error::New(std::string("theme_install.") + key + " must be a positive integer");
    }
    *out = static_cast<uint64_t>(n);
  }
  return limits;
}

}  // namespace quolm::cmd::theme
