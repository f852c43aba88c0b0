// Helpers shared by the template-data tests: building data from YAML and showing it as
// compact JSON, so that expectations read as documents.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/json.h"
#include "data/yaml.h"

namespace quolm::data::testing {

inline TemplateData FromYAML(std::string_view text) {
  auto decoded = UnmarshalYAML(text);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  return decoded.ok() ? *decoded : TemplateData::New();
}

inline std::string AsJSON(const Value& value) {
  auto encoded = EncodeJSON(value);
  EXPECT_TRUE(encoded.ok()) << encoded.error().message();
  return encoded.ok() ? *encoded : "";
}

}  // namespace quolm::data::testing
