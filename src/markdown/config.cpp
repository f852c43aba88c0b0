#include "markdown/config.h"

#include <string>

#include "base/text.h"

namespace quolm::markdown {

namespace {

base::Error ReadString(const data::TemplateData& map, std::string_view key, std::string_view path,
                       std::string& out) {
  const data::Value* value = map.Find(key);
  if (!value || value->IsNull()) return {};
  if (!value->IsString()) {
    return base::Error::New("markdown: " + std::string(path) + " must be a string, not " +
                            std::string(data::KindName(*value)));
  }
  out = value->AsString();
  return {};
}

}  // namespace

void QuolmMarkConfig::Resolve() {
  const markdown::MentionConfig& defaults = markdown::DefaultMentionConfig();
  if (mentions.href_prefix.empty()) mentions.href_prefix = defaults.href_prefix;
  if (mentions.href_suffix.empty()) mentions.href_suffix = defaults.href_suffix;
}

void Resolve(QuolmMarkConfig* config) {
  if (config) config->Resolve();
}

const std::shared_ptr<const QuolmMarkConfig>& DefaultQuolmMarkConfig() {
  static const std::shared_ptr<const QuolmMarkConfig> config = [] {
    auto made = std::make_shared<QuolmMarkConfig>();
    made->mentions = markdown::DefaultMentionConfig();
    return made;
  }();
  return config;
}

base::Result<QuolmMarkConfig> QuolmMarkConfigFromValue(const data::Value& value) {
  QuolmMarkConfig config;
  if (value.IsNull()) return config;
  if (!value.IsMap()) {
    return base::Error::New("markdown: settings must be a map, not " +
                            std::string(data::KindName(value)));
  }
  const data::Value* mentions = value.AsMap().Find("mentions");
  if (!mentions || mentions->IsNull()) return config;
  if (!mentions->IsMap()) {
    return base::Error::New("markdown: mentions must be a map, not " +
                            std::string(data::KindName(*mentions)));
  }
  const data::TemplateData& map = mentions->AsMap();
  if (base::Error error =
          ReadString(map, "href_prefix", "mentions.href_prefix", config.mentions.href_prefix)) {
    return error;
  }
  if (base::Error error =
          ReadString(map, "href_suffix", "mentions.href_suffix", config.mentions.href_suffix)) {
    return error;
  }
  return config;
}

}  // namespace quolm::markdown
