// Themes: a directory of layouts, fragments, blocks, content types, plugins, data and static
// files described by theme.json, with resource lookup that falls back to built-in resources.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "data/value.h"
#include "document/node.h"
#include "files/files.h"
#include "scripting/variable_plugin.h"
#include "templates/theme/package.h"

namespace quolm::templates::theme {

inline constexpr std::string_view kContentTypesDir = "types";
inline constexpr std::string_view kBlocksDir = "blocks";
inline constexpr std::string_view kLayoutsDir = "layouts";
inline constexpr std::string_view kFragmentsDir = "fragments";
inline constexpr std::string_view kPluginsDir = "plugins";
inline constexpr std::string_view kDataDir = "data";
inline constexpr std::string_view kStaticDir = "static";

inline constexpr std::string_view kUntitledTheme = "Untitled Theme";
inline constexpr std::string_view kDefaultVersion = "0.0.0";

// The directory names of theme.json's "config"; empty means the default name. Each is a
// slash-separated path relative to the theme root.
struct ThemeConfig {
  std::string url;  // carried, not interpreted
  std::string content_types_dir;
  std::string blocks_dir;
  std::string layouts_dir;
  std::string fragments_dir;
  std::string plugins_dir;
  std::string data_dir;
  std::string static_dir;

  // The first directory setting that is not empty and not a clean relative path, as
  // "theme.config.layouts_dir: file path ... is not a valid relative path".
  base::Error Validate() const;
};

// Parsed templates shared between renders: each resource is parsed once and every caller
// receives a deep copy in its own arena. Entries are checked against the file's status, so
// an edited file is parsed again. Copying a theme gives the copy an empty cache.
class ParseCache {
 public:
  ParseCache() = default;
  ParseCache(const ParseCache&) {}
  ParseCache& operator=(const ParseCache&) { return *this; }

  struct Stamp {
    // For theme files: the file's identity and change time; for built-ins: the set's
    // generation.
    bool builtin = false;
    bool regular = false;
    bool dir = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    uint64_t generation = 0;
    bool operator==(const Stamp& o) const;
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<document::Arena> arena;
    std::vector<document::Node*> nodes;  // parsed read-only; only ever cloned
  };

  std::shared_ptr<const Entry> Find(const std::string& key, const Stamp& stamp) const;
  void Store(const std::string& key, std::shared_ptr<const Entry> entry);
  // Whether the file at `path` with `stamp` was found inside the allowed roots; nullopt when
  // not known for this stamp. A stamp names the file a link leads to, so a link that now
  // leads elsewhere is checked again.
  std::optional<bool> FindAdmitted(const std::string& path, const Stamp& stamp) const;
  void StoreAdmitted(const std::string& path, const Stamp& stamp, bool admitted);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
  std::unordered_map<std::string, std::pair<Stamp, bool>> admitted_;
};

class Theme {
 public:
  Theme() = default;
  // `uri`'s path is the location of the theme's configuration file.
  explicit Theme(base::Url uri) : uri_(std::move(uri)) {}

  const std::optional<base::Url>& uri() const { return uri_; }
  void set_uri(base::Url uri) { uri_ = std::move(uri); }
  const std::string& href() const { return href_; }
  void set_href(std::string v) { href_ = std::move(v); }
  const std::string& name() const { return name_; }
  void set_name(std::string v) { name_ = std::move(v); }
  const std::string& description() const { return description_; }
  void set_description(std::string v) { description_ = std::move(v); }
  const std::string& version() const { return version_; }
  void set_version(std::string v) { version_ = std::move(v); }
  const ThemeConfig& config() const { return config_; }
  ThemeConfig& mutable_config() { return config_; }
  const data::TemplateData& template_data() const { return template_data_; }
  void set_template_data(data::TemplateData v) { template_data_ = std::move(v); }
  const std::vector<std::string>& assets() const { return assets_; }
  const scripting::VariablePlugins& plugins() const { return plugins_; }

  // Reads the configuration file at the URI's path. An unreadable file is not an error: the
  // line `theme "PATH" warning: ERROR` goes to `log` (standard output when null) and the
  // theme keeps its values. A JSON error is returned.
  base::Error Parse(std::ostream* log = nullptr);
  // Decodes theme.json content over this theme; keys absent from it keep their values.
  base::Error UnmarshalJSON(std::string_view bytes);
  // Empty name and version become "Untitled Theme" and "0.0.0".
  void ResolveConfig();
  base::Error Validate() const;

  // The directory that holds the configuration file.
  std::string RootDir() const;
  std::string ContentTypesDirName() const;
  std::string BlocksDirName() const;
  std::string LayoutsDirName() const;
  std::string FragmentsDirName() const;
  std::string PluginsDirName() const;
  std::string DataDirName() const;
  std::string StaticDirName() const;
  std::string ContentTypesDirPath() const;
  std::string BlocksDirPath() const;
  std::string LayoutsDirPath() const;
  std::string FragmentsDirPath() const;
  std::string PluginsDirPath() const;
  std::string DataDirPath() const;
  std::string StaticDirPath() const;
  // Content types, blocks, layouts, fragments, plugins, data, static.
  std::vector<std::string> Directories() const;

  // The theme root joined with `ref` (".html" appended when it has no extension).
  std::string ResourcePath(std::string_view ref) const;
  // True when the entry at `path` can be examined; every failure counts as absent.
  static bool ResourceExists(const std::string& path);
  // The resource's bytes from the theme directory, else from the built-in set; nullopt when
  // neither has it. `ref` must be a clean relative path (backslashes count as slashes).
  base::Result<std::optional<std::string>> ResourceBytes(std::string_view ref) const;
  // The resource parsed as a whole HTML document, a private copy for the caller.
  base::Result<document::Tree> ResourceHTML(std::string_view ref) const;
  // A layout: `default`, `/default` and `layouts/default` all name layouts/default.html.
  base::Result<document::Tree> LayoutHTML(std::string_view layout_ref) const;
  // The resource reference LayoutHTML reads for `layout_ref`: below the layouts directory
  // unless it already starts there.
  std::string LayoutRef(std::string_view layout_ref) const;
  // The resource parsed as a fragment in the context of `context` (see ParseFragment),
  // cloned into `arena`; nullopt when the resource does not exist.
  base::Result<std::optional<std::vector<document::Node*>>> ResourceFragment(
      std::string_view ref, const document::Node* context, document::Arena& arena) const;

  // From now on, a layout, fragment or block (any resource) is read from the theme only when
  // its real path, all links resolved, lies inside one of `links.real_roots` or the theme's
  // own real directory; otherwise it is treated as absent from the theme (the built-in one, if
  // any, is used). The links of the layouts, fragments and blocks directories that lead
  // elsewhere are reported to `links.skipped` now, once, as listings report them.
  void RestrictLinks(const files::LinkPolicy& links);

  // Sets assets() to the sorted files below the static directory; symbolic links as `links`
  // says (all of them without it).
  base::Error DiscoverAssets(const files::LinkPolicy* links = nullptr);
  // Loads the files of the plugins directory as variable-function plugins.
  base::Error DiscoverPlugins(const files::LinkPolicy* links = nullptr);
  // The theme's files relative to its root: the configuration file, then each directory's
  // files in Directories() order, each path once. With `links`, a symbolic link (to a file,
  // or a directory named by the settings) is kept only when it resolves inside one of its
  // roots; others are handed to its `skipped`.
  base::Result<std::vector<std::string>> FilePaths(const files::LinkPolicy* links = nullptr) const;
  // Writes the theme as a ZIP package: the seven directory entries, then every file of
  // FilePaths, deflated. Progress lines go to `log` (standard output when null). Symbolic
  // links are stored as the files they name when they resolve inside the theme's real
  // directory; any other link is left out with a warning, so that a package never carries a
  // file from elsewhere on the machine. What an install with `limits` (the defaults when
  // null) would refuse is refused before anything is written: entry names, the number of
  // entries, the size of the content and of the package. Files are read while the archive is
  // written, one buffer at a time, into a file beside `archive_path` that is renamed there
  // (never over an existing file) when complete, so a failure leaves no partial archive.
  base::Error Archive(const std::string& archive_path, std::ostream* log = nullptr,
                      const PackageLimits* limits = nullptr) const;

 private:
  std::string ConfigPath() const;
  std::string DirPath(std::string_view name) const;
  // Where a resource comes from (the theme file when it exists, else the built-in set) and
  // its cache stamp. `ref` is already normalised and has its extension.
  struct Located;
  Located Locate(const std::string& ref) const;
  base::Result<std::optional<std::string>> Read(const Located& located,
                                                const std::string& ref) const;
  base::Result<std::shared_ptr<const ParseCache::Entry>> Parsed(
      const std::string& ref, bool whole_document, const document::Node* context) const;

  std::optional<base::Url> uri_;
  std::string href_;
  std::string name_;
  std::string description_;
  std::string version_;
  ThemeConfig config_;
  data::TemplateData template_data_;
  std::vector<std::string> assets_;
  scripting::VariablePlugins plugins_;
  // Real directories that resources may lie in; null: anywhere.
  std::shared_ptr<const std::vector<std::string>> link_roots_;
  mutable ParseCache cache_;
};

}  // namespace quolm::templates::theme
