// Reading template data from files by their extension: YAML, JSON, CSV, TSV, HTML, OPML and
// Markdown (front matter plus the rendered document).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "data/value.h"
#include "markdown/config.h"

namespace quolm::datafiles {

struct Options {
  std::shared_ptr<const markdown::QuolmMarkConfig> markdown_config;
};

Options WithMarkdownConfig(std::shared_ptr<const markdown::QuolmMarkConfig> config);

// Reads a file and decodes it by its extension; an empty file is an empty map.
base::Result<data::TemplateData> ReadFile(const std::string& path, const Options& options = {});
// Decodes bytes by an extension (".yaml", "json", ".MD", ...).
base::Result<data::TemplateData> Unmarshal(std::string_view bytes, std::string_view ext,
                                           const Options& options = {});
// The extension of a path: from its last "." when no separator follows it, else "".
std::string_view Extension(std::string_view path);

}  // namespace quolm::datafiles
