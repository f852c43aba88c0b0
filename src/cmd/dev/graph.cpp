// dev graph all | entity | attachment: the link metadata of one web page as JSON or YAML.
#include <shared_mutex>
#include <string>

#include "cmd/handlers.h"
#include "data/json.h"
#include "data/yaml.h"
#include "linkmeta/document.h"

namespace quolm::cmd::handlers {

namespace {

constexpr std::string_view kIndent = "  ";
// The download and scrape of one page, each request within it, end within this many seconds.
constexpr int kTimeoutSeconds = 10;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The part of the metadata a sub-command prints, as JSON.
std::string NamespaceJSON(const linkmeta::Document& document, const std::string& name) {
  const auto& m = document.metadata;
  if (name == "all" || name == "metadata") return m.JSON(kIndent);
  std::shared_lock lock(m.mu);
  if (name == "entity") return m.entity.JSON(kIndent);
  if (name == "attachment" || name == "quolmgraph") return m.quolmgraph.JSON(kIndent);
  if (name == "opengraph") return linkmeta::types::MapJSON(m.opengraph, kIndent);
  if (name == "twitter") return linkmeta::types::MapJSON(m.twitter, kIndent);
  if (name == "oembed") return linkmeta::types::MapJSON(m.oembed, kIndent);
  auto text = data::EncodeJSON(data::Value(
      "namespace \"" + name +
      "\" not found (supported namespaces: entity, quolmgraph, opengraph, twitter, oembed, all, "
      "metadata)"));
  return "{\"error\": " + (text.ok() ? *text : std::string("\"\"")) + "}";
}

}  // namespace

Error DevGraph(Command& c) {
  linkmeta::ScrapeSettings settings;
  settings.verbose = c.options().Get("verbose") == "true";
  settings.timeout = kTimeoutSeconds;
  settings.writer = &c.out();
  linkmeta::Document document(c.args()[0]);
  if (Error err = document.Download(settings)) {
    return Error::Join({Error::New("downloading document"), err});
  }
  if (Error err = document.Scrape(settings)) {
    return Error::Join({Error::New("scraping document"), err});
  }
  std::string json = NamespaceJSON(document, c.config().name);
  const std::string format = Lower(c.options().Get("format"));
  if (format == "yaml" || format == "yml") {
    auto value = data::DecodeJSON(json);
    if (!value.ok())
      return Error::Wrapped("format=yaml error: " + value.error().message(), value.error());
    c.out() << "---\n" << data::EncodeYAML(*value) << "\n";
    return Error();
  }
  c.out() << json << "\n";
  return Error();
}

}  // namespace quolm::cmd::handlers
