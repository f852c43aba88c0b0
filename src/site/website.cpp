/*
 * Turns a settings file into a loaded website and back. Load reads the file, and Decode fills the
 * typed fields with the strictness of the file's format. The config is then resolved and
 * validated, because the theme, asset and plugin steps after it take their directories from it.
 * Directory paths are computed on each call from the location of the settings file and the config,
 * so nothing has to be refreshed when either changes. Encode goes the other way and writes the
 * fields in a fixed order.
 */
#include "site/website.h"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <iostream>
#include <set>

#include "base/fold.h"
#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "base/time.h"
#include "base/version.h"
#include "data/fields.h"
#include "data/file_error.h"
#include "data/json.h"
#include "data/template_data.h"
#include "data/yaml.h"
#include "datafiles/datafiles.h"
#include "files/files.h"
#include "site/asset.h"
#include "site/containment.h"
#include "site/log.h"
#include "templates/theme/listing.h"

// Declared at global scope because the C library defines it there; inside the namespace this would
// name another variable.
extern char** environ;

namespace quolm::site {

using base::Error;
using base::Quote;
using data::TemplateData;
using data::Value;

namespace {

// Both WebsiteConfig::Resolve and the name getters of Website fall back to these, so an unset
// directory has the same name before and after resolving.
constexpr std::string_view kDefaultBuildsDir = "builds";
constexpr std::string_view kDefaultContentDir = "content";
constexpr std::string_view kDefaultDataDir = "data";
constexpr std::string_view kDefaultDeploymentsDir = "deployments";
constexpr std::string_view kDefaultPluginsDir = "plugins";
constexpr std::string_view kDefaultStaticDir = "static";
constexpr std::string_view kDefaultThemesDir = "themes";
constexpr std::string_view kDefaultTheme = "theme.json";
constexpr std::string_view kDefaultTagLayout = "default";
constexpr std::string_view kDefaultTagPath = "/tags";

// Reads settings values with the strictness of the file's format: YAML scalars read as
// text into string fields, JSON requires strings.
struct Decoder {
  // Set for .json files only. It selects the wording of errors and whether numbers and booleans
  // are accepted where text is wanted.
  bool json = false;

  // Names the kind in the words of the file's format, so a list is an "array" in JSON and a
  // "!!seq" in YAML.
  std::string KindWord(const Value& v) const {
    if (v.IsBool()) return "bool";
    if (v.IsNumber()) return "number";
    if (v.IsString()) return "string";
    if (v.IsList()) return json ? "array" : "!!seq";
    if (v.IsMap() || v.IsAnyKeyMap()) return json ? "object" : "!!map";
    return "value";
  }
  // A YAML map given for the links, for example, reads "yaml: cannot unmarshal !!map into
  // site.links of type []HTMLLink".
  Error Mismatch(const Value& v, std::string_view field, std::string_view want) const {
    if (json) {
      return Error::New("json: cannot unmarshal " + KindWord(v) + " into field " +
                        std::string(field) + " of type " + std::string(want));
    }
    return Error::New("yaml: cannot unmarshal " + KindWord(v) + " into " + std::string(field) +
                      " of type " + std::string(want));
  }
  // The callback captures a copy of the decoder, not a pointer to it, so a field table may outlive
  // the decoder it was made with.
  data::MismatchError MismatchError() const {
    return [*this](const Value& v, std::string_view field, std::string_view want) {
      return Mismatch(v, field, want);
    };
  }
  // A missing key and an explicit null both leave `out` as it was, so the caller's earlier value
  // stays. A number such as 2024 becomes text from YAML and is an error from JSON.
  Error String(const TemplateData& m, std::string_view key, std::string_view field,
               std::string& out) const {
    const Value* v = m.Find(key);
    if (v == nullptr || v->IsNull()) return Error();
    if (v->IsString()) {
      out = v->AsString();
      return Error();
    }
    if (!json && (v->IsBool() || v->IsNumber())) {
      out = data::ToText(*v);
      return Error();
    }
    return Mismatch(*v, field, "string");
  }
  // As with String, a missing key or null leaves `out` alone. Callers that pass a fresh
  // TemplateData can therefore test IsNull afterwards to learn whether the block was given.
  Error Map(const TemplateData& m, std::string_view key, std::string_view field,
            TemplateData& out) const {
    const Value* v = m.Find(key);
    if (v == nullptr || v->IsNull()) return Error();
    if (v->IsMap()) {
      out = v->AsMap();
      return Error();
    }
    return Mismatch(*v, field, "object");
  }
};

// The settings of the `config` block, each declared once: what decoding reads and what the
// reference must document.
data::FieldTable ConfigFields(const Decoder& d, WebsiteConfig& c) {
  // The table works on the addresses of c's members, so c has to outlive it. The prefix makes
  // errors name the full setting, such as "site.config.theme".
  data::FieldTable fields(d.MismatchError(), "site.config.");
  // Gives the table the same leniency as Decoder::String: scalars pass as text in YAML but not in
  // JSON.
  fields.ScalarsAsText(!d.json)
      .String("builds_dir", &c.builds_dir)
      .String("content_dir", &c.content_dir)
      .String("data_dir", &c.data_dir)
      .String("deployments_dir", &c.deployments_dir)
      .String("plugins_dir", &c.plugins_dir)
      .String("static_dir", &c.static_dir)
      .String("themes_dir", &c.themes_dir)
      .String("theme", &c.theme)
      .String("tag_layout", &c.tag_layout)
      .String("tag_path", &c.tag_path)
      .Int("refresh_interval", &c.refresh_interval)
      .Bool("tidy_mode", &c.tidy_mode)
      .Bool("sitemap", &c.sitemap)
      .Bool("search_index", &c.search_index);
  return fields;
}

// The website's own top-level texts.
data::FieldTable WebsiteFields(const Decoder& d, Website& w) {
  data::FieldTable fields(d.MismatchError(), "site.");
  fields.ScalarsAsText(!d.json)
      .String("created_at", &w.created_at)
      .String("updated_at", &w.updated_at)
      .String("base_url", &w.base_url)
      .String("title", &w.title)
      .String("description", &w.description);
  return fields;
}

// SettingsKeys uses this table too, so a setting added here is both decoded and listed.
data::FieldTable FaviconFields(const Decoder& d, WebsiteFavicon& f) {
  data::FieldTable fields(d.MismatchError(), "site.favicon.");
  fields.ScalarsAsText(!d.json)
      .String("href", &f.href)
      .String("rel", &f.rel)
      .String("size", &f.size);
  return fields;
}

// The flat settings go through the field table, while the nested `markdown` block has a parser of
// its own. A null block counts as absent and leaves the Markdown fields unchanged.
Error DecodeConfig(const Decoder& d, const TemplateData& m, WebsiteConfig& c) {
  if (Error err = ConfigFields(d, c).Decode(m)) return err;
  if (const Value* md = m.Find("markdown"); md != nullptr && !md->IsNull()) {
    auto config = markdown::QuolmMarkConfigFromValue(*md);
    if (!config.ok()) return config.error();
    // The raw map is kept beside the parsed config: NamesHashtagPrefix looks in it for the user's
    // own prefix, and Encode writes it back.
    if (md->IsMap()) c.markdown_data = md->AsMap();
    // Shared as const, so a later change has to be made on a copy, as WebsiteConfig::Resolve does.
    c.markdown = std::make_shared<const markdown::QuolmMarkConfig>(*config);
  }
  return Error();
}

// True when the `markdown` settings give hashtag links a prefix of their own.
bool NamesHashtagPrefix(const TemplateData& markdown) {
  // Every level may be missing or of another kind. Each such case, and an empty prefix, counts as
  // no prefix given, which lets the links follow the tag path.
  if (markdown.IsNull()) return false;
  const Value* mentions = markdown.Find("mentions");
  if (mentions == nullptr || !mentions->IsMap()) return false;
  const Value* prefix = mentions->AsMap().Find("href_prefix");
  return prefix != nullptr && prefix->IsString() && !prefix->AsString().empty();
}

// The start of the links to tag pages below `tag_path`: rooted, and ending in one "/".
std::string TagLinkPrefix(std::string_view tag_path) {
  // "topics" and "/topics/" both become "/topics/", so a tag name can be appended directly. An
  // empty path becomes "/".
  std::string prefix = tag_path.starts_with('/') ? "" : "/";
  prefix += tag_path;
  if (!prefix.ends_with('/')) prefix += '/';
  return prefix;
}

// An empty name means unset throughout the config.
std::string NameOr(const std::string& name, std::string_view fallback) {
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace

// Scans from the end and stops at a separator, so a dot in a directory name does not count:
// "a.b/site" has no extension, "a.b/site.json" has ".json". The dot is part of the result, and the
// result points into the caller's text, which must stay alive.
std::string_view FileExtension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char ch = path[i - 1];
    if (ch == '/' || ch == '\\') break;
    if (ch == '.') return path.substr(i - 1);
  }
  return {};
}

const std::vector<std::string_view>& SettingsKeys() {
  // Built on the first call and kept until the program ends, so callers may hold on to the views.
  static const auto* keys = [] {
    // The keys of the field tables come from the tables (the website's own, a byline's and
    // the Markdown settings'); the others are read by Website::Decode itself and the theme
    // commands.
    auto* names = new std::deque<std::string>();
    // These records only give the tables something to point at. Nothing is decoded into them; just
    // the key names are read.
    const Decoder d;
    Website website;
    WebsiteFavicon favicon;
    WebsiteConfig config;
    auto add = [names](std::string_view prefix, const std::vector<std::string>& table) {
      // The key "href" with the prefix "favicon." is listed as "favicon.href".
      for (const std::string& key : table) names->push_back(std::string(prefix) + key);
    };
    names->push_back("uri");
    add("", WebsiteFields(d, website).Keys());
    names->push_back("byline");
    add("byline.", Byline::Keys());
    names->push_back("favicon");
    add("favicon.", FaviconFields(d, favicon).Keys());
    for (std::string_view key : {"links", "metadata", "config"}) names->emplace_back(key);
    add("config.", ConfigFields(d, config).Keys());
    names->push_back("config.markdown");
    add("config.markdown.", markdown::QuolmMarkConfigKeys());
    for (std::string_view key :
         {"providers", "environments",
          // Read by the theme commands (cmd/theme/theme.cpp, PackageLimits).
          "theme_install", "theme_install.max_bytes", "theme_install.max_entries"}) {
      names->emplace_back(key);
    }
    // The views point at the strings in `names`, which is why that container is never freed
    // either.
    return new std::vector<std::string_view>(names->begin(), names->end());
  }();
  return *keys;
}

// Each setting in the table takes the first non-empty value of the override, the file's value and
// the default. With content_dir unset in the file, an override of "docs" gives "docs" and no
// override gives "content". Settings outside the table, such as refresh_interval, are not taken
// from the overrides.
void WebsiteConfig::Resolve(const WebsiteConfig* overrides) {
  struct Field {
    // A pointer to member lets one loop address the same field in this config and in the
    // overrides.
    std::string WebsiteConfig::*member;
    std::string_view fallback;
  };
  static const Field kFields[] = {
      {&WebsiteConfig::builds_dir, kDefaultBuildsDir},
      {&WebsiteConfig::content_dir, kDefaultContentDir},
      {&WebsiteConfig::data_dir, kDefaultDataDir},
      {&WebsiteConfig::deployments_dir, kDefaultDeploymentsDir},
      {&WebsiteConfig::plugins_dir, kDefaultPluginsDir},
      {&WebsiteConfig::static_dir, kDefaultStaticDir},
      {&WebsiteConfig::themes_dir, kDefaultThemesDir},
      {&WebsiteConfig::theme, kDefaultTheme},
      {&WebsiteConfig::tag_layout, kDefaultTagLayout},
      {&WebsiteConfig::tag_path, kDefaultTagPath},
  };
  for (const auto& f : kFields) {
    // An empty override means that none was given, so it cannot clear a value from the file.
    if (overrides != nullptr && !(overrides->*f.member).empty()) {
      this->*f.member = overrides->*f.member;
    }
    // After this loop none of the listed fields is empty; the tag path comparison below relies on
    // that.
    if ((this->*f.member).empty()) this->*f.member = std::string(f.fallback);
  }
  // Hashtags link to the generated tag pages, so unless the Markdown settings name another
  // prefix, their links follow the tag path.
  const bool follow_tag_path = tag_path != kDefaultTagPath && !NamesHashtagPrefix(markdown_data);
  // With neither, the pointer stays null and Website::MarkdownConfig returns the default
  // configuration.
  if (markdown || follow_tag_path) {
    // The current config is const and may be shared, so the change goes into a copy that then
    // replaces it.
    auto resolved = markdown ? std::make_shared<markdown::QuolmMarkConfig>(*markdown)
                             : std::make_shared<markdown::QuolmMarkConfig>();
    // A tag_path of "/topics" makes hashtags link below "/topics/", where LoadTagPages puts the
    // pages.
    if (follow_tag_path) resolved->mentions.href_prefix = TagLinkPrefix(tag_path);
    resolved->Resolve();
    markdown = std::move(resolved);
  }
}

// Covers the settings that are joined to the website's root as file paths. The first one that is
// refused ends the check, and its full name is passed along for the message.
Error WebsiteConfig::Validate() const {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"site.config.builds_dir", &builds_dir},   {"site.config.content_dir", &content_dir},
      {"site.config.data_dir", &data_dir},       {"site.config.deployments_dir", &deployments_dir},
      {"site.config.plugins_dir", &plugins_dir}, {"site.config.static_dir", &static_dir},
      {"site.config.themes_dir", &themes_dir},   {"site.config.theme", &theme},
  };
  for (const auto& [name, value] : fields) {
    if (Error err = files::ValidateRelativePath(name, *value)) return err;
  }
  return Error();
}

// Copies the process environment into `variables`, then builds nested template data from those
// that carry the prefix. Variables already present before the call take part too, unless the
// process environment replaces them.
void Environment::Load() {
  if (template_data.IsNull()) template_data = TemplateData::New();
  // The array ends with a null entry, and the pointer itself can be null when the environment has
  // been cleared.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Only the first "=" separates, so "A=b=c" is the name "A" with the value "b=c". An entry
    // without one becomes a name with an empty value.
    size_t eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1));
    variables[name] = value;
  }
  for (const auto& [name, value] : variables) {
    // A name without the prefix is still kept in `variables`; it just gets no place in the
    // template data.
    auto segments = ParseKeyPath(name);
    if (!segments) continue;
    std::string key;
    for (const auto& s : *segments) {
      if (!key.empty()) key += '.';
      key += s;
    }
    // A variable that collides with a map set by another is skipped, never fatal.
    (void)template_data.Set(key, Value(value));
  }
}

// Splits what follows the prefix at each underscore and keeps the case: "QM_API_TOKEN" gives "API"
// and "TOKEN". Two underscores in a row or one at the end produce an empty segment. A name without
// the prefix gives nullopt.
std::optional<std::vector<std::string>> Environment::ParseKeyPath(std::string_view name) {
  constexpr std::string_view kPrefix = "QM_";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t us = rest.find('_', start);
    // For the last segment the count is npos, which takes the rest of the text.
    out.emplace_back(rest.substr(start, us == std::string_view::npos ? us : us - start));
    if (us == std::string_view::npos) break;
    start = us + 1;
  }
  return out;
}

// Fills the typed fields from the file's bytes, with `ext` choosing the parser. Settings are
// stored as they are read, so after an error the website may hold part of the new values. Required
// settings are not checked here but in Validate.
Error Website::Decode(std::string_view bytes, std::string_view ext) {
  Decoder d;
  base::Result<TemplateData> parsed = TemplateData();
  if (ext == ".yml" || ext == ".yaml") {
    parsed = data::UnmarshalYAML(bytes);
  } else if (ext == ".json") {
    d.json = true;
    parsed = data::UnmarshalJSON(bytes);
  } else {
    return Error::New("unsupported file type: " + std::string(ext));
  }
  if (!parsed.ok()) return data::InFile(uri ? uri->path : std::string(), parsed.error());
  // An empty document is treated as an empty map, so the lookups below simply find nothing.
  TemplateData m = parsed->IsNull() ? TemplateData::New() : *parsed;

  // The value is not used, but a JSON file whose uri is not a string is still refused.
  if (d.json) {
    std::string uri_text;
    if (Error err = d.String(m, "uri", "site.uri", uri_text)) return err;
    // The stored location is informational: the file is where the command found it, so a
    // moved or copied website still builds in place.
    (void)uri_text;
  }
  if (Error err = WebsiteFields(d, *this).Decode(m)) return err;
  // For the blocks from here on, null means the same as a missing key: the field keeps what it
  // had.
  if (const Value* b = m.Find("byline"); b != nullptr && !b->IsNull()) {
    if (!b->IsMap()) return d.Mismatch(*b, "site.byline", "Byline");
    byline = Byline::FromValue(*b);
  }
  if (const Value* f = m.Find("favicon"); f != nullptr && !f->IsNull()) {
    if (!f->IsMap()) return d.Mismatch(*f, "site.favicon", "WebsiteFavicon");
    // Decoded into a local first, so a favicon with a bad field is never stored half filled.
    WebsiteFavicon fav;
    if (Error err = FaviconFields(d, fav).Decode(f->AsMap())) return err;
    favicon = fav;
  }
  if (const Value* l = m.Find("links"); l != nullptr && !l->IsNull()) {
    if (!l->IsList()) return d.Mismatch(*l, "site.links", "[]HTMLLink");
    links = HTMLAttributesFromValue(*l, kLinkKeys);
  }
  if (const Value* l = m.Find("metadata"); l != nullptr && !l->IsNull()) {
    if (!l->IsList()) return d.Mismatch(*l, "site.metadata", "[]HTMLMeta");
    metadata = HTMLAttributesFromValue(*l, kMetaKeys);
  }
  TemplateData config_map;
  if (Error err = d.Map(m, "config", "site.config", config_map)) return err;
  // Still null when the file has no config block; the defaults then come from Resolve.
  if (!config_map.IsNull()) {
    if (Error err = DecodeConfig(d, config_map, config)) return err;
  }
  if (Error err = d.Map(m, "providers", "site.providers", providers)) return err;
  TemplateData envs;
  if (Error err = d.Map(m, "environments", "site.environments", envs)) return err;
  if (!envs.IsNull()) {
    for (const auto& [name, value] : envs.entries()) {
      if (value.IsNull()) {
        // An environment set to null is kept apart from an empty list: DeploymentEnvironment
        // reports the two differently, and Encode writes null back as null.
        environments[name] = std::nullopt;
        continue;
      }
      if (!value.IsList()) return d.Mismatch(value, "site.environments." + name, "[]string");
      std::vector<std::string> list;
      // The list's item storage can be absent, in which case the environment gets an empty list.
      if (value.AsList().items) {
        for (const Value& item : *value.AsList().items) {
          if (item.IsString()) {
            list.push_back(item.AsString());
          } else if (!d.json && (item.IsNumber() || item.IsBool())) {
            list.push_back(data::ToText(item));
          } else {
            return d.Mismatch(item, "site.environments." + name, "string");
          }
        }
      }
      environments[name] = std::move(list);
    }
  }
  return Error();
}

// The steps build on one another: settings, resolved config, theme, assets, plugins, then the
// final validation. An error returns at once and leaves what earlier steps have stored. Messages
// go to `w`, or to standard output when it is null.
Error Website::Load(bool verbose, const WebsiteConfig* overrides, std::ostream* w) {
  std::ostream& out = w ? *w : std::cout;
  if (!uri) return Error::New("website URI missing");
  // Roots from an earlier load belong to the old settings, so they are dropped before new ones are
  // read.
  link_roots_.reset();
  std::string path = uri->path;
  // This view points into `path`, which is a copy and so stays valid while the fields are being
  // filled.
  std::string_view ext = FileExtension(path);
  if (verbose) out << "website \"" << path << "\" load\n";
  auto bytes = base::ReadRegularFile(base::FromSlash(path), base::kMaxSettingsFileBytes);
  if (!bytes.ok()) return bytes.error();
  if (Error err = Decode(*bytes, ext)) return err;
  // The same bytes are parsed a second time as plain data for the templates, because Decode only
  // picks out the settings it knows.
  auto generic = datafiles::Unmarshal(*bytes, ext);
  if (!generic.ok()) return generic.error();
  template_data = generic->IsNull() ? TemplateData::New() : *generic;

  // Has to follow Decode, which supplies the file's values, and precede every use of a directory
  // path, so that overrides take effect.
  ResolveConfig(overrides);
  if (Error err = ValidateConfig()) return err;
  // Gives deployment a "default" environment that selects a provider named "default". That
  // provider must still be configured, or DeploymentEnvironment reports it as not found.
  if (environments.empty()) environments["default"] = std::vector<std::string>{"default"};

  // A new object, so nothing of a previously loaded theme carries over. Without a location it
  // remains unparsed, and the steps below test uri() before they use its files.
  theme = std::make_shared<templates::theme::Theme>();
  if (auto location = ThemeURI()) theme->set_uri(*location);
  if (theme->uri()) {
    if (Error err = theme->Parse(&out)) return err;
  }
  theme->ResolveConfig();
  // Comes after both configs are resolved and before the first link policy is requested, since the
  // roots were reset at the start.
  RememberLinkRoots();
  if (theme->uri()) theme->RestrictLinks(Links(out));

  if (Error err = DiscoverAssets(verbose, out)) return err;

  if (theme->uri()) {
    const files::LinkPolicy links = Links(out);
    if (Error err = theme->DiscoverPlugins(&links)) return err;
  }
  // Emptied here because the block that loads the website's own plugins may be skipped.
  plugins = {};
  std::string theme_plugins = theme->uri() ? theme->PluginsDirPath() : std::string();
  std::string own_plugins = PluginsDirPath();
  if (verbose) {
    for (const auto& [name, plugin] : theme->plugins().plugins) {
      out << "plugin \"" << RelativePath(plugin.path) << "\" discovered\n";
    }
  }
  // A theme.json beside the settings file can share the website's plugins directory. Its plugins
  // were already discovered through the theme, so they are not loaded again as the website's own.
  // Both paths are cleaned first so that different spellings of one directory compare equal.
  if (base::CleanPath(base::ToSlash(theme_plugins)) !=
      base::CleanPath(base::ToSlash(own_plugins))) {
    const files::LinkPolicy links = Links(out);
    auto listed = files::List(own_plugins, true, &links);
    if (!listed.ok()) return listed.error();
    auto paths = files::LocalPaths(own_plugins, *listed);
    if (!paths.ok()) return paths.error();
    auto loaded = scripting::LoadVariablePlugins(*paths);
    if (!loaded.ok()) return loaded.error();
    plugins = std::move(*loaded);
    if (verbose) {
      for (const auto& [name, plugin] : plugins.plugins) {
        out << "plugin \"" << RelativePath(plugin.path) << "\" discovered\n";
      }
    }
  }

  auto public_paths = AssetPublicPaths(theme.get(), this, nullptr);
  if (!public_paths.ok()) return public_paths.error();
  std::vector<Value> items;
  items.reserve(public_paths->size());
  for (auto& p : *public_paths) items.emplace_back(std::move(p));
  // Takes the place of any `assets` value that the settings file itself put into the template
  // data.
  template_data.Put("assets", Value::List(data::ListKind::kString, std::move(items)));

  // A constant rather than the current time, so loading an unchanged file twice gives the same
  // dates.
  if (created_at.empty()) created_at = std::string(base::kLibraryReleaseDate);
  if (updated_at.empty()) updated_at = std::string(base::kLibraryReleaseDate);
  // Runs last because it also validates the theme, which has to be parsed by then.
  return Validate();
}

// A theme that is already loaded is resolved along with the website; Load calls this before it
// creates its own theme and resolves that one separately.
void Website::ResolveConfig(const WebsiteConfig* overrides) {
  config.Resolve(overrides);
  if (theme) theme->ResolveConfig();
}

// Checks the single settings first, then how the directories lie to each other, then the theme's
// config.
Error Website::ValidateConfig() const {
  if (Error err = config.Validate()) return err;
  // Builds inside a directory the build reads would be read (and published) by later builds.
  const std::pair<std::string_view, std::string> read_dirs[] = {
      {"content", ContentDirPath()}, {"static", StaticDirPath()}, {"data", DataDirPath()}};
  for (const auto& [name, dir] : read_dirs) {
    // With content_dir "content", a builds_dir of "content/out" is refused. The paths come from
    // the getters, so defaults are compared as well as configured names.
    if (PathWithin(dir, BuildsDirPath())) {
      return Error::New("site.config.builds_dir " + base::Quote(BuildsDirName()) +
                        " is inside the " + std::string(name) + " directory " +
                        base::Quote(RelativePath(dir)) + ": choose a directory outside it");
    }
  }
  if (theme) return theme->config().Validate();
  return Error();
}

// Reports only the first problem, in the order of the checks. It can be called without Load, which
// is why it tests the uri and the config again.
Error Website::Validate() const {
  if (!uri) return Error::New("website URI missing");
  if (base_url.empty()) return Error::New("site.base_url is required");
  if (!base::Url::Parse(base_url).ok()) return Error::New("site.base_url is not a valid URL");
  if (title.empty()) return Error::New("site.title is required");
  if (description.empty()) return Error::New("site.description is required");
  // A byline name made only of spaces counts as missing.
  if (!byline || base::TrimSpace(byline->name).empty()) {
    return Error::New("site.byline is not valid");
  }
  if (Error err = ValidateConfig()) return err;
  if (theme) return theme->Validate();
  return Error();
}

// The directory that holds the settings file; every configured directory is relative to it.
// Without a uri it is the current directory.
std::string Website::RootDir() const { return uri ? base::DirPath(uri->path) : std::string("."); }
// The fallback in these getters matters for a website whose config has not been resolved, where
// the field may still be empty.
std::string Website::BuildsDirName() const { return NameOr(config.builds_dir, kDefaultBuildsDir); }
std::string Website::ContentDirName() const {
  return NameOr(config.content_dir, kDefaultContentDir);
}
std::string Website::DataDirName() const { return NameOr(config.data_dir, kDefaultDataDir); }
std::string Website::DeploymentsDirName() const {
  return NameOr(config.deployments_dir, kDefaultDeploymentsDir);
}
std::string Website::PluginsDirName() const {
  return NameOr(config.plugins_dir, kDefaultPluginsDir);
}
std::string Website::StaticDirName() const { return NameOr(config.static_dir, kDefaultStaticDir); }
std::string Website::ThemesDirName() const { return NameOr(config.themes_dir, kDefaultThemesDir); }
// Joined anew on each call, so a changed uri or config takes effect without any cached path to
// update.
std::string Website::BuildsDirPath() const { return base::JoinPath(RootDir(), BuildsDirName()); }
std::string Website::ContentDirPath() const { return base::JoinPath(RootDir(), ContentDirName()); }
std::string Website::DataDirPath() const { return base::JoinPath(RootDir(), DataDirName()); }
std::string Website::DeploymentsDirPath() const {
  return base::JoinPath(RootDir(), DeploymentsDirName());
}
std::string Website::PluginsDirPath() const { return base::JoinPath(RootDir(), PluginsDirName()); }
std::string Website::StaticDirPath() const { return base::JoinPath(RootDir(), StaticDirName()); }
std::string Website::ThemesDirPath() const { return base::JoinPath(RootDir(), ThemesDirName()); }

// Gives nullopt when the reference is not an acceptable relative path; Load and ListThemes then go
// on without a theme location.
std::optional<base::Url> Website::ThemeURI() const {
  std::string ref = NameOr(config.theme, kDefaultTheme);
  if (!files::CleanRelativePath(ref).ok()) return std::nullopt;
  // The joined path is a file-system path: it is never re-read as URL text, so directory
  // names such as "c#" or "50%" stay what they are.
  base::Url out;
  // For a settings file in "/srv/site", the reference "themes/blog/theme.json" gives
  // "/srv/site/themes/blog/theme.json".
  out.path = base::JoinPath(RootDir(), ref);
  return out;
}

// Used for messages, so it has no error result: when a path cannot be made absolute or relative,
// the text passed in is returned. Both sides are made absolute first so that they can be compared.
// Below the root "/srv/site", "/srv/site/static/a.css" becomes "static/a.css".
std::string Website::RelativePath(const std::string& path) const {
  auto root = files::AbsPath(RootDir());
  auto abs = files::AbsPath(path);
  if (!root.ok() || !abs.ok()) return path;
  auto rel = base::RelPath(*root, *abs);
  if (!rel.ok()) return path;
  return *rel;
}

// Parses base_url on each call, so it also works, or fails with the parser's error, on a website
// that has not been validated.
base::Result<base::Url> Website::ResolveHref(std::string_view ref) const {
  auto base = base::Url::Parse(base_url);
  if (!base.ok()) return base.error();
  return base->Resolve(ref);
}

std::shared_ptr<const markdown::QuolmMarkConfig> Website::MarkdownConfig() const {
  return config.markdown ? config.markdown : markdown::DefaultQuolmMarkConfig();
}

// Refreshes the theme's asset list and the website's own. It can be called again after Load: both
// branches tolerate a missing theme or one without a location.
Error Website::DiscoverAssets(bool verbose, std::ostream& w) {
  if (theme && theme->uri()) {
    const files::LinkPolicy links = Links(w);
    if (Error err = theme->DiscoverAssets(&links)) return err;
  }
  // Cleared before the comparison, so that the list is empty rather than stale when the directory
  // is shared with the theme.
  assets.clear();
  std::string theme_static = theme && theme->uri() ? theme->StaticDirPath() : std::string();
  std::string own_static = StaticDirPath();
  // When both names lead to the same directory, its files are listed as the theme's only and do
  // not appear twice.
  if (base::CleanPath(base::ToSlash(theme_static)) != base::CleanPath(base::ToSlash(own_static))) {
    const files::LinkPolicy links = Links(w);
    auto listed = files::List(own_static, true, &links);
    if (!listed.ok()) return listed.error();
    assets = std::move(*listed);
  }
  if (verbose) {
    if (theme && theme->uri()) {
      for (const auto& a : theme->assets()) {
        w << "asset " << QuotedName(RelativePath(base::JoinPath(theme->StaticDirPath(), a)))
          << " discovered\n";
      }
    }
    // These names are relative to the website's static directory, unlike the theme's, which are
    // relative to its own.
    for (const auto& a : assets) {
      w << "asset " << QuotedName(RelativePath(base::JoinPath(own_static, a))) << " discovered\n";
    }
  }
  return Error();
}

namespace {

// Leaves empty values out, so an unset attribute does not show up in the written file.
void PutString(TemplateData& m, std::string_view key, const std::string& value) {
  if (!value.empty()) m.Put(std::string(key), Value(value));
}

// Each element becomes one map in the order of the list; an element with only empty attributes
// still yields an empty map.
Value AttributesList(const std::vector<HTMLAttributes>& list) {
  std::vector<Value> items;
  for (const auto& attrs : list) {
    TemplateData m = TemplateData::New();
    for (const auto& [k, v] : attrs) PutString(m, k, v);
    items.emplace_back(m);
  }
  return Value::List(data::ListKind::kMap, std::move(items));
}

// A settings document whose keys keep the order of the record's fields (the writers of
// template data sort keys, which is right only inside provider and environment maps).
struct Ordered {
  struct Entry {
    std::string key;
    Value value;
    // A pointer, because Ordered is still incomplete here and cannot contain itself by value.
    std::shared_ptr<Ordered> nested;  // set instead of `value` for an ordered block
  };
  // The encoders write the entries in the order in which they were added and do not look for
  // duplicate keys.
  std::vector<Entry> entries;
  void Add(std::string key, Value value) {
    entries.push_back({std::move(key), std::move(value), nullptr});
  }
  void AddNested(std::string key, Ordered nested) {
    entries.push_back({std::move(key), Value(), std::make_shared<Ordered>(std::move(nested))});
  }
};

// Blank lines get no prefix, which avoids trailing spaces: "a\n\nb\n" with a prefix of two spaces
// becomes "  a\n\n  b\n".
std::string Indent(std::string_view text, std::string_view prefix) {
  std::string out;
  bool line_start = true;
  for (char ch : text) {
    if (line_start && ch != '\n') out += prefix;
    out += ch;
    line_start = ch == '\n';
  }
  return out;
}

// `depth` is the number of tabs before the closing brace, and the entries stand one tab further
// in. The opening brace gets no indent because it follows its key on the same line.
base::Result<std::string> EncodeOrderedJSON(const Ordered& doc, int depth) {
  if (doc.entries.empty()) return std::string("{}");
  std::string inner(depth + 1, '\t');
  std::string out = "{\n";
  bool first = true;
  for (const auto& e : doc.entries) {
    if (!first) out += ",\n";
    first = false;
    // Encoded as a JSON string, so quotes and control characters in a key are escaped.
    auto key = data::EncodeJSON(Value(e.key));
    if (!key.ok()) return key.error();
    out += inner + *key + ": ";
    if (e.nested) {
      auto nested = EncodeOrderedJSON(*e.nested, depth + 1);
      if (!nested.ok()) return nested.error();
      out += *nested;
    } else {
      // The value is encoded as if it stood at the left margin and then moved into place.
      data::JSONOptions options;
      options.indent = "\t";
      auto v = data::EncodeJSON(e.value, options);
      if (!v.ok()) return v.error();
      // Continuation lines move to this entry's depth.
      std::string text = *v;
      std::string shifted;
      // Line breaks inside JSON strings are escaped, so each newline met here belongs to the
      // layout and can be followed by tabs without altering a value.
      for (char ch : text) {
        shifted += ch;
        if (ch == '\n') shifted += inner;
      }
      out += shifted;
    }
  }
  out += "\n" + std::string(depth, '\t') + "}";
  return out;
}

// Nested blocks are encoded recursively, and each level indents the text of the one below by four
// spaces.
std::string EncodeOrderedYAML(const Ordered& doc) {
  std::string out;
  for (const auto& e : doc.entries) {
    if (e.nested) {
      // A key with nothing after it would read back as null, so an empty block is written as an
      // explicit empty map.
      if (e.nested->entries.empty()) {
        out += e.key + ": {}\n";
        continue;
      }
      out += e.key + ":\n" + Indent(EncodeOrderedYAML(*e.nested), "    ");
      continue;
    }
    // Encoding a map of a single key leaves quoting and layout to the YAML writer while the order
    // of the keys stays the one given here.
    TemplateData one = TemplateData::New();
    one.Put(e.key, e.value);
    out += data::EncodeYAML(Value(one));
  }
  return out;
}

// The name is written even when empty, the other fields only when they are set.
Ordered BylineDocument(const Byline& b) {
  Ordered o;
  o.Add("name", Value(b.name));
  const std::pair<std::string_view, const std::string*> rest[] = {
      {"username", &b.username}, {"favicon", &b.favicon}, {"href", &b.href}, {"email", &b.email}};
  for (const auto& [k, v] : rest) {
    if (!v->empty()) o.Add(std::string(k), Value(*v));
  }
  return o;
}

}  // namespace

// Builds one ordered document for both formats. Anything but a .json file, including a website
// without a uri, is written as YAML. The settings that Validate requires as text are written even
// when empty.
base::Result<std::string> Website::Encode() const {
  Ordered doc;
  bool json = uri && FileExtension(uri->path) == ".json";
  if (json && uri) doc.Add("uri", Value(uri->String()));
  if (!created_at.empty()) doc.Add("created_at", Value(created_at));
  if (!updated_at.empty()) doc.Add("updated_at", Value(updated_at));
  doc.Add("base_url", Value(base_url));
  doc.Add("title", Value(title));
  doc.Add("description", Value(description));
  if (byline) doc.AddNested("byline", BylineDocument(*byline));
  if (favicon) {
    Ordered f;
    f.Add("href", Value(favicon->href));
    if (!favicon->rel.empty()) f.Add("rel", Value(favicon->rel));
    if (!favicon->size.empty()) f.Add("size", Value(favicon->size));
    doc.AddNested("favicon", std::move(f));
  }
  if (!links.empty()) doc.Add("links", AttributesList(links));
  if (!metadata.empty()) doc.Add("metadata", AttributesList(metadata));
  Ordered c;
  const std::pair<std::string_view, const std::string*> dirs[] = {
      {"builds_dir", &config.builds_dir},   {"content_dir", &config.content_dir},
      {"data_dir", &config.data_dir},       {"deployments_dir", &config.deployments_dir},
      {"plugins_dir", &config.plugins_dir}, {"static_dir", &config.static_dir},
      {"themes_dir", &config.themes_dir},   {"theme", &config.theme},
      {"tag_layout", &config.tag_layout},   {"tag_path", &config.tag_path}};
  // After Load these fields hold the resolved names, so defaults are written out too.
  for (const auto& [k, v] : dirs) {
    if (!v->empty()) c.Add(std::string(k), Value(*v));
  }
  if (config.refresh_interval != 0) c.Add("refresh_interval", Value(config.refresh_interval));
  if (config.tidy_mode) c.Add("tidy_mode", Value(true));
  if (config.sitemap) c.Add("sitemap", Value(true));
  if (config.search_index) c.Add("search_index", Value(true));
  // Writes the user's own map, not the resolved config, so a hashtag prefix derived from tag_path
  // does not turn into an explicit setting that would stop following it.
  if (!config.markdown_data.IsNull() && config.markdown_data.Size() > 0) {
    c.Add("markdown", Value(config.markdown_data));
  }
  doc.AddNested("config", std::move(c));
  if (providers.Size() > 0) doc.Add("providers", Value(providers));
  if (!environments.empty()) {
    TemplateData envs = TemplateData::New();
    for (const auto& [name, list] : environments) {
      // Keeps null distinct from an empty list, as Decode does when it reads the file.
      if (!list) {
        envs.Put(name, Value(nullptr));
        continue;
      }
      std::vector<Value> items(list->begin(), list->end());
      envs.Put(name, Value::List(data::ListKind::kString, std::move(items)));
    }
    doc.Add("environments", Value(envs));
  }
  if (json) return EncodeOrderedJSON(doc, 0);
  return EncodeOrderedYAML(doc);
}

// Encoding comes first, so when it fails the existing file has not been touched.
Error Website::WriteFile() const {
  if (!uri) return Error::New("website URI missing");
  auto bytes = Encode();
  if (!bytes.ok()) return bytes.error();
  return base::WriteFileAtomic(base::FromSlash(uri->path), *bytes, 0644);
}

// The website's own theme, if loaded, comes first and is returned as the shared object, not parsed
// anew. The themes directory must exist even when that theme lies elsewhere.
base::Result<std::vector<std::shared_ptr<templates::theme::Theme>>> Website::ListThemes(
    std::ostream& w) {
  std::vector<std::shared_ptr<templates::theme::Theme>> out;
  std::string own;
  if (auto location = ThemeURI()) {
    own = base::CleanPath(location->path);
    if (theme) out.push_back(theme);
  }
  if (!base::IsDir(ThemesDirPath())) {
    return base::PathError("lstat", ThemesDirPath(), ENOENT);
  }
  // Every theme.json, also one that cannot be read: it is listed with a warning.
  auto listed = templates::theme::ListConfigFiles(ThemesDirPath());
  if (!listed.ok()) return listed.error();
  for (const auto& rel : *listed) {
    std::string path = base::CleanPath(base::JoinPath(ThemesDirPath(), rel));
    // Skips the website's own theme, which may also lie in the themes directory. Both paths have
    // been cleaned, so comparing the text is enough.
    if (path == own) continue;
    base::Url u;
    u.path = path;
    auto t = std::make_shared<templates::theme::Theme>(u);
    // A theme that does not parse is reported on `w` and left out of the result; the others are
    // still returned.
    if (Error err = t->Parse(&w)) {
      w << "warning: " << err.message() << "\n";
      continue;
    }
    t->ResolveConfig();
    out.push_back(std::move(t));
  }
  return out;
}

// Returns the provider names of one environment after checking that each has settings. An unknown
// environment, one set to null and one with an empty list each get a message of their own.
base::Result<std::vector<std::string>> Website::DeploymentEnvironment(std::string_view name) const {
  if (name.empty()) return Error::New("deployment environment name is required");
  auto it = environments.find(std::string(name));
  if (it == environments.end()) {
    return Error::New("deployment environment " + Quote(name) + " not found");
  }
  if (!it->second) return Error::New("deployment environment " + Quote(name) + " is empty");
  // Puts the environment's name before the message and keeps the original error inside the new
  // one.
  auto fail = [&](const Error& err) {
    return Error::Wrapped("deployment environment " + Quote(name) + ": " + err.message(), err);
  };
  const auto& list = *it->second;
  if (list.empty()) return fail(Error::New("no providers selected"));
  for (const auto& provider : list) {
    if (provider.empty()) return fail(Error::New("provider name is empty"));
    // With no providers block at all, every name is reported as not found.
    const Value* entry = providers.IsNull() ? nullptr : providers.Find(provider);
    if (entry == nullptr) return fail(Error::New("provider " + Quote(provider) + " not found"));
    // A provider whose entry is null has a name but no settings, so it is refused as well.
    if (entry->IsNull()) return fail(Error::New("provider " + Quote(provider) + " is empty"));
  }
  return list;
}

}  // namespace quolm::site
