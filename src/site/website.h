// A website: its settings file (YAML or JSON), directory layout, the load sequence every
// command runs before touching a website, validation, and writing the settings back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "data/value.h"
#include "files/files.h"
#include "markdown/config.h"
#include "scripting/variable_plugin.h"
#include "site/byline.h"
#include "site/page.h"
#include "templates/theme/theme.h"

namespace quolm::site {

using Href = base::Url;

struct WebsiteConfig {
  std::string builds_dir;
  std::string content_dir;
  std::string data_dir;
  std::string deployments_dir;
  std::string plugins_dir;
  std::string static_dir;
  std::string themes_dir;
  std::string theme;
  std::string tag_layout;
  std::string tag_path;
  int64_t refresh_interval = 0;
  bool tidy_mode = false;
  // Opt-in outputs of a whole build: sitemap.xml with robots.txt, and search_index.json.
  bool sitemap = false;
  bool search_index = false;
  // The settings file's `markdown` block as given (null when absent) and its resolution.
  data::TemplateData markdown_data;
  std::shared_ptr<const markdown::QuolmMarkConfig> markdown;

  void Resolve(const WebsiteConfig* overrides);
  base::Error Validate() const;
};

struct WebsiteFavicon {
  std::string href;
  std::string rel;
  std::string size;
};

// The variables of the process and the `env` namespace built from those named QM_*.
struct Environment {
  std::map<std::string, std::string> variables;
  data::TemplateData template_data;

  void Load();
  static std::optional<std::vector<std::string>> ParseKeyPath(std::string_view name);
};

class TextStore;

class Website {
 public:
  std::optional<Href> uri;
  std::string created_at;
  std::string updated_at;
  std::string base_url;
  std::string title;
  std::string description;
  std::optional<Byline> byline;
  std::optional<WebsiteFavicon> favicon;
  std::vector<HTMLAttributes> links;
  std::vector<HTMLAttributes> metadata;
  WebsiteConfig config;
  // Provider entries and environments are kept as data (their records belong to deployment).
  data::TemplateData providers;
  std::map<std::string, std::optional<std::vector<std::string>>> environments;

  std::shared_ptr<templates::theme::Theme> theme;
  data::TemplateData template_data;  // `site`
  data::TemplateData global_data;    // `data`
  Pages pages;
  // Set by a build that keeps page texts on disk while it runs (see text_store.h); pages
  // loaded while it is set withhold their content, summary and more.
  std::shared_ptr<TextStore> text_store;
  scripting::VariablePlugins plugins;
  std::vector<std::string> assets;  // below the static directory

  // The whole load sequence. Progress lines go to `w` (standard output when null).
  base::Error Load(bool verbose, const WebsiteConfig* overrides, std::ostream* w = nullptr);
  base::Error Validate() const;
  base::Error ValidateConfig() const;
  void ResolveConfig(const WebsiteConfig* overrides);
  // Decodes a settings file's bytes by extension (".yaml", ".yml", ".json").
  base::Error Decode(std::string_view bytes, std::string_view ext);

  std::string RootDir() const;
  std::string BuildsDirName() const;
  std::string ContentDirName() const;
  std::string DataDirName() const;
  std::string DeploymentsDirName() const;
  std::string PluginsDirName() const;
  std::string StaticDirName() const;
  std::string ThemesDirName() const;
  std::string BuildsDirPath() const;
  std::string ContentDirPath() const;
  std::string DataDirPath() const;
  std::string DeploymentsDirPath() const;
  std::string PluginsDirPath() const;
  std::string StaticDirPath() const;
  std::string ThemesDirPath() const;
  std::optional<base::Url> ThemeURI() const;
  // `path` relative to the website root; `path` itself when that fails.
  std::string RelativePath(const std::string& path) const;
  base::Result<base::Url> ResolveHref(std::string_view ref) const;
  std::shared_ptr<const markdown::QuolmMarkConfig> MarkdownConfig() const;

  // How listings inside the website treat symbolic links to files: kept when they lead into
  // the website root, the real locations of its content, data, static and plugins directories
  // or the theme; otherwise skipped with a warning naming the link, written to `w`.
  files::LinkPolicy Links(std::ostream& w) const;

  base::Error DiscoverAssets(bool verbose, std::ostream& w);
  // The settings file in its own format (by the URI's extension).
  base::Result<std::string> Encode() const;
  base::Error WriteFile() const;
  base::Error CreatePackage(std::ostream& w);
  base::Result<std::vector<std::shared_ptr<templates::theme::Theme>>> ListThemes(std::ostream& w);
  base::Result<std::vector<std::string>> DeploymentEnvironment(std::string_view name) const;
  // Copies a file into the static directory (the asset-add command).
  base::Error CopyAsset(const std::string& src, const std::string& dst, std::ostream& w) const;

 private:
  // The real locations `Links` keeps links into, resolved once per load (a build lists every
  // page's directory) for the theme they were resolved with. A directory made after the load
  // counts from the next load on, as a whole rebuild of the development server does.
  struct LinkRoots {
    std::string theme_path;
    std::vector<std::string> real;
  };
  LinkRoots ResolveLinkRoots() const;
  // Resolves them for the listings that follow; the load does this.
  void RememberLinkRoots();
  std::shared_ptr<const LinkRoots> link_roots_;
};

// The extension of a settings or page path: from the last "." after the last "/" or "\".
std::string_view FileExtension(std::string_view path);

// Every key the settings decoder reads, nested keys joined with "." ("config.theme"); kept
// beside the decoder so the reference pages can be checked against what is really read.
const std::vector<std::string_view>& SettingsKeys();

}  // namespace quolm::site
