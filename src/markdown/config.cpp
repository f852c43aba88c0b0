/*
 * Builds the Markdown settings from a configuration value and supplies their defaults.
 * MentionFields binds setting names to the fields of one MentionConfig, and both the decoder and
 * the key listing use it, so a setting added there reaches both. Reading does not call Resolve;
 * filling empty values is a separate step.
 */
#include "markdown/config.h"

#include <string>

#include "base/text.h"
#include "data/fields.h"

namespace quolm::markdown {

namespace {

// The settings below `mentions`, each declared once.
data::FieldTable MentionFields(MentionConfig& mentions) {
  // The table holds addresses inside `mentions`, which must therefore outlive it.
  data::FieldTable fields(
      [](const data::Value& found, std::string_view path, std::string_view want) {
        return base::Error::New("markdown: " + std::string(path) + " must be a " +
                                std::string(want) + ", not " + std::string(data::KindName(found)));
      },
      "mentions.");
  fields.String("href_prefix", &mentions.href_prefix).String("href_suffix", &mentions.href_suffix);
  return fields;
}

}  // namespace

// Each value is filled on its own: a prefix of "/u/" with an empty suffix keeps the prefix. Empty
// counts as unset.
void QuolmMarkConfig::Resolve() {
  const markdown::MentionConfig& defaults = markdown::DefaultMentionConfig();
  if (mentions.href_prefix.empty()) mentions.href_prefix = defaults.href_prefix;
  if (mentions.href_suffix.empty()) mentions.href_suffix = defaults.href_suffix;
}

void Resolve(QuolmMarkConfig* config) {
  if (config) config->Resolve();
}

// Built once on first use, even with concurrent callers, and shared read-only.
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
  // Decodes straight into the local `config`, so a failure discards any fields already set.
  if (base::Error error = MentionFields(config.mentions).Decode(mentions->AsMap())) return error;
  return config;
}

std::vector<std::string> QuolmMarkConfigKeys() {
  // Only gives the table something to bind to; nothing is decoded into it.
  MentionConfig mentions;
  std::vector<std::string> keys{"mentions"};
  for (const std::string& key : MentionFields(mentions).Keys()) keys.push_back("mentions." + key);
  return keys;
}

}  // namespace quolm::markdown
