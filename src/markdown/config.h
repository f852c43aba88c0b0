// The Markdown settings of a website (the `markdown` block of its configuration): how mention
// links are formed. A process-wide default serves every conversion that is given none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "markdown/mention.h"

namespace quolm::markdown {

struct QuolmMarkConfig {
  markdown::MentionConfig mentions;

  // Replaces an empty href_prefix by "/tags/" and an empty href_suffix by "/".
  void Resolve();
};

// Resolve() on a configuration that may be absent (then nothing happens).
void Resolve(QuolmMarkConfig* config);

// The process-wide default, with the default mention settings.
const std::shared_ptr<const QuolmMarkConfig>& DefaultQuolmMarkConfig();

// Reads the settings from the value of the `markdown` key (a map; null gives the defaults).
// Unknown keys are ignored; a value of the wrong kind is an error naming its key path.
base::Result<QuolmMarkConfig> QuolmMarkConfigFromValue(const data::Value& value);
// The keys QuolmMarkConfigFromValue reads, nested ones joined with "." ("mentions.href_prefix").
std::vector<std::string> QuolmMarkConfigKeys();

}  // namespace quolm::markdown
