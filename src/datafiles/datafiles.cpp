/*
 * Loads template data by handing bytes to the decoder that the extension selects. ReadFile fetches
 * the bytes under a size limit and passes them with the path's extension to Unmarshal, which picks
 * the format. The options matter only to the Markdown branch; the other decoders are not given
 * them.
 */
#include "datafiles/datafiles.h"

#include "base/path.h"
#include "data/json.h"
#include "data/yaml.h"
#include "datafiles/csv.h"
#include "datafiles/html.h"
#include "datafiles/opml.h"
#include "markdown/quolmmark.h"

namespace quolm::datafiles {

Options WithMarkdownConfig(std::shared_ptr<const markdown::QuolmMarkConfig> config) {
  Options o;
  o.markdown_config = std::move(config);
  return o;
}

std::string_view Extension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  // For "a.d/notes" the last dot is at index 1 and a separator follows it, so the dot belongs to a
  // directory and there is no extension.
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return path.substr(dot);
}

base::Result<data::TemplateData> ReadFile(const std::string& path, const Options& options) {
  auto bytes = base::ReadRegularFile(path, base::kMaxDataFileBytes);
  if (!bytes.ok()) return bytes.error();
  // Returns before the extension is looked at, so an empty file of an unsupported type also
  // succeeds.
  if (bytes->empty()) return data::TemplateData::New();
  return Unmarshal(*bytes, Extension(path), options);
}

base::Result<data::TemplateData> Unmarshal(std::string_view bytes, std::string_view ext,
                                           const Options& options) {
  // Puts the extension in one form for the comparisons below: "json" becomes ".json" and ".MD"
  // becomes ".md". An empty extension becomes "." and matches no branch.
  std::string norm = ext.empty() || ext.front() != '.' ? "." + std::string(ext) : std::string(ext);
  for (char& c : norm) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (norm == ".yaml" || norm == ".yml") return data::UnmarshalYAML(bytes);
  if (norm == ".json") return data::UnmarshalJSON(bytes);
  if (norm == ".csv") return datafiles::csv::UnmarshalTemplateData(bytes);
  if (norm == ".tsv")
    return datafiles::csv::UnmarshalTemplateData(bytes, datafiles::csv::WithDelimiter('\t'));
  if (norm == ".html" || norm == ".htm") return datafiles::html::UnmarshalTemplateData(bytes);
  if (norm == ".opml") return datafiles::opml::UnmarshalTemplateData(bytes);
  if (norm == ".md" || norm == ".markdown") {
    return markdown::UnmarshalTemplateData(bytes, options.markdown_config);
  }
  // Quotes the extension as the caller gave it, not the normalised form.
  return base::Error::New("parse: unsupported file type: " + std::string(ext));
}

}  // namespace quolm::datafiles
