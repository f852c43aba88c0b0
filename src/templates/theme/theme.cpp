/*
 * Loads a theme's settings and turns them into directory paths, file lists and plugins. Parse
 * reads the configuration file and hands it to UnmarshalJSON, which lays the decoded keys over the
 * current values; ResolveConfig can then fill in an empty name or version. Directory names come
 * from the settings or their defaults and are joined to the root, which is itself derived from the
 * URI's path. The discovery and listing methods validate the settings before they touch those
 * directories. RestrictLinks stores the real roots that resource lookup checks on later calls.
 */
#include "templates/theme/theme.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "data/fields.h"
#include "data/file_error.h"
#include "data/json.h"
#include "files/files.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;
using data::Value;

namespace {

// Go's names for JSON value kinds, as in "cannot unmarshal number into ...".
std::string_view JSONKind(const Value& v) {
  // Integers and floats share one name, and kinds without a case of their own, maps among them,
  // are called object.
  switch (v.kind()) {
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kList:
      return "array";
    default:
      return "object";
  }
}

// Also serves as the callback of the field tables, so their type errors read like the ones made
// here. An array given for config yields "json: cannot unmarshal array into theme field", then the
// quoted name and "of type object".
Error TypeError(const Value& v, std::string_view field, std::string_view type) {
  return Error::New("json: cannot unmarshal " + std::string(JSONKind(v)) + " into theme field " +
                    Quote(field) + " of type " + std::string(type));
}

Error DecodeConfig(const Value& v, ThemeConfig& c) {
  // A null config is accepted and leaves the settings as they were, just like an absent one.
  if (v.IsNull()) return Error();
  if (!v.IsMap()) return TypeError(v, "config", "object");
  data::FieldTable fields(TypeError, "config.");
  fields.String("url", &c.url)
      .String("contenttypes_dir", &c.content_types_dir)
      .String("blocks_dir", &c.blocks_dir)
      .String("layouts_dir", &c.layouts_dir)
      .String("fragments_dir", &c.fragments_dir)
      .String("plugins_dir", &c.plugins_dir)
      .String("data_dir", &c.data_dir)
      .String("static_dir", &c.static_dir);
  return fields.Decode(v.AsMap());
}

}  // namespace

Error ThemeConfig::Validate() const {
  // The order of this table decides which of several bad settings is reported. The url is left out
  // because it is not a path.
  const std::pair<std::string_view, const std::string*> settings[] = {
      {"theme.config.contenttypes_dir", &content_types_dir},
      {"theme.config.blocks_dir", &blocks_dir},
      {"theme.config.layouts_dir", &layouts_dir},
      {"theme.config.fragments_dir", &fragments_dir},
      {"theme.config.plugins_dir", &plugins_dir},
      {"theme.config.data_dir", &data_dir},
      {"theme.config.static_dir", &static_dir}};
  for (const auto& [label, value] : settings) {
    if (Error err = files::ValidateRelativePath(label, *value)) return err;
  }
  return Error();
}

Error Theme::UnmarshalJSON(std::string_view bytes) {
  auto decoded = data::DecodeJSON(bytes);
  if (!decoded.ok()) return decoded.error();
  const Value& v = *decoded;
  // JSON null changes nothing and succeeds; other values that are not objects are errors.
  if (v.IsNull()) return Error();
  if (!v.IsMap()) {
    return Error::New("json: cannot unmarshal " + std::string(JSONKind(v)) + " into theme");
  }
  const data::TemplateData& m = v.AsMap();
  // Decode into a copy so that a type error leaves this theme unchanged.
  Theme next = *this;
  data::FieldTable fields(TypeError);
  fields.String("href", &next.href_)
      .String("name", &next.name_)
      .String("description", &next.description_)
      .String("version", &next.version_);
  if (Error err = fields.Decode(m)) return err;
  if (const Value* c = m.Find("config")) {
    if (Error err = DecodeConfig(*c, next.config_)) return err;
  }
  // Data is replaced as a whole, not merged: {"a":1} followed by {"b":2} leaves just b. A null
  // keeps the old data.
  if (const Value* d = m.Find("data"); d != nullptr && !d->IsNull()) {
    if (!d->IsMap()) return TypeError(*d, "data", "object");
    data::TemplateData td = data::TemplateData::New();
    for (const auto& [k, val] : d->AsMap().entries()) td.Put(k, val);
    next.template_data_ = std::move(td);
  }
  // Nothing after this point can return an error, so the fields change together or not at all. The
  // URI, assets, plugins and link roots are not touched by decoding.
  href_ = std::move(next.href_);
  name_ = std::move(next.name_);
  description_ = std::move(next.description_);
  version_ = std::move(next.version_);
  config_ = std::move(next.config_);
  template_data_ = std::move(next.template_data_);
  return Error();
}

Error Theme::Parse(std::ostream* log) {
  std::ostream& out = log ? *log : std::cout;
  std::string path = ConfigPath();
  auto bytes = base::ReadRegularFile(base::FromSlash(path), base::kMaxSettingsFileBytes);
  if (!bytes.ok()) {
    out << "theme \"" << path << "\" warning: " << bytes.error().message() << "\n";
    // The caller sees success here, so a missing file can be told from a loaded one only by the
    // logged line.
    return Error();
  }
  if (Error err = UnmarshalJSON(*bytes)) return data::InFile(path, err);
  return Error();
}

void Theme::ResolveConfig() {
  // Must run after decoding, because a value set here would otherwise be overwritten by one from
  // the file. Non-empty values stay as they are.
  if (name_.empty()) name_ = kUntitledTheme;
  if (version_.empty()) version_ = kDefaultVersion;
}

Error Theme::Validate() const {
  if (!uri_) return Error::New("website.theme.uri is required");
  return config_.Validate();
}

std::string Theme::ConfigPath() const { return uri_ ? uri_->path : std::string(); }

// With a configuration at themes/plain/theme.json the root is themes/plain.
std::string Theme::RootDir() const { return base::FromSlash(base::DirPath(ConfigPath())); }

std::string Theme::DirPath(std::string_view name) const {
  return base::FromSlash(base::JoinPath(RootDir(), name));
}

std::string Theme::ContentTypesDirName() const {
  // This getter and the six after it each pair one setting with its default, and the path getters
  // build on them, so a changed setting takes effect on the next call.
  return files::ResourceDirectoryName(config_.content_types_dir, kContentTypesDir);
}
std::string Theme::BlocksDirName() const {
  return files::ResourceDirectoryName(config_.blocks_dir, kBlocksDir);
}
std::string Theme::LayoutsDirName() const {
  return files::ResourceDirectoryName(config_.layouts_dir, kLayoutsDir);
}
std::string Theme::FragmentsDirName() const {
  return files::ResourceDirectoryName(config_.fragments_dir, kFragmentsDir);
}
std::string Theme::PluginsDirName() const {
  return files::ResourceDirectoryName(config_.plugins_dir, kPluginsDir);
}
std::string Theme::DataDirName() const {
  return files::ResourceDirectoryName(config_.data_dir, kDataDir);
}
std::string Theme::StaticDirName() const {
  return files::ResourceDirectoryName(config_.static_dir, kStaticDir);
}
std::string Theme::ContentTypesDirPath() const { return DirPath(ContentTypesDirName()); }
std::string Theme::BlocksDirPath() const { return DirPath(BlocksDirName()); }
std::string Theme::LayoutsDirPath() const { return DirPath(LayoutsDirName()); }
std::string Theme::FragmentsDirPath() const { return DirPath(FragmentsDirName()); }
std::string Theme::PluginsDirPath() const { return DirPath(PluginsDirName()); }
std::string Theme::DataDirPath() const { return DirPath(DataDirName()); }
std::string Theme::StaticDirPath() const { return DirPath(StaticDirName()); }

std::vector<std::string> Theme::Directories() const {
  // FilePaths walks the directories in this order, so changing it changes the order of its result.
  return {ContentTypesDirPath(), BlocksDirPath(), LayoutsDirPath(), FragmentsDirPath(),
          PluginsDirPath(),      DataDirPath(),   StaticDirPath()};
}

Error Theme::DiscoverAssets(const files::LinkPolicy* links) {
  // All directory settings are checked, not just the static one, before a path built from them is
  // listed.
  if (Error err = config_.Validate()) return err;
  auto listed = files::List(StaticDirPath(), true, links);
  if (!listed.ok()) return listed.error();
  // Replaced only after a successful listing; a failure keeps the earlier assets.
  assets_ = std::move(*listed);
  return Error();
}

Error Theme::DiscoverPlugins(const files::LinkPolicy* links) {
  if (Error err = config_.Validate()) return err;
  std::string dir = PluginsDirPath();
  auto listed = files::List(dir, true, links);
  if (!listed.ok()) return listed.error();
  auto paths = files::LocalPaths(dir, *listed);
  if (!paths.ok()) return paths.error();
  auto loaded = scripting::LoadVariablePlugins(*paths);
  if (!loaded.ok()) {
    // A failed load drops the earlier plugins, whereas a failure to list the directory or build
    // the paths above leaves them in place.
    plugins_ = {};
    return loaded.error();
  }
  plugins_ = std::move(*loaded);
  return Error();
}

namespace {

// False when `path` resolves outside every root of `links` (it is then reported); a path that
// cannot be resolved is left to the listing that follows.
bool Admitted(const std::string& path, const files::LinkPolicy* links) {
  if (links == nullptr) return true;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return true;
  const std::string_view real(buf);
  for (const std::string& root : links->real_roots) {
    // The character after the prefix must be a slash: root /srv/theme admits /srv/theme/a but not
    // /srv/theme2. The root "/" needs its own case, since in /etc the character after that prefix
    // is "e".
    if (real == root || root == "/" ||
        (real.size() > root.size() && real.substr(0, root.size()) == root &&
         real[root.size()] == '/')) {
      return true;
    }
  }
  if (links->skipped) links->skipped(path);
  return false;
}

}  // namespace

void Theme::RestrictLinks(const files::LinkPolicy& links) {
  // A copy, because the theme's own real directory is added to the roots and the caller's policy
  // must stay unchanged.
  files::LinkPolicy policy = links;
  char real_root[PATH_MAX];
  // An empty root means the current directory. If it cannot be resolved, just the caller's roots
  // remain.
  if (::realpath(RootDir().empty() ? "." : RootDir().c_str(), real_root) != nullptr) {
    policy.real_roots.emplace_back(real_root);
  }
  // Locate takes a non-null list as the sign to check links, so even an empty list restricts: it
  // admits no theme file. Copies of the theme share this unchanging list.
  link_roots_ = std::make_shared<const std::vector<std::string>>(policy.real_roots);
  // Listed only for the warnings: a directory that cannot be listed is reported by the
  // lookups that need it.
  std::set<std::string, std::less<>> listed;
  for (const std::string& dir : {LayoutsDirPath(), FragmentsDirPath(), BlocksDirPath()}) {
    auto abs = files::AbsPath(dir);
    // The order matters: two settings naming the same directory are handled once, so its links are
    // not reported twice, and a directory that itself leads outside is reported by Admitted and
    // not listed.
    if (!abs.ok() || !listed.insert(*abs).second || !Admitted(*abs, &policy)) continue;
    (void)files::List(dir, true, &policy);
  }
}

base::Result<std::vector<std::string>> Theme::FilePaths(const files::LinkPolicy* links) const {
  if (Error err = Validate()) return err;
  auto root = files::AbsPath(RootDir());
  if (!root.ok()) return Error::Wrap(root.error(), "resolve theme root " + Quote(RootDir()));
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  // A configuration file that is refused or cannot be expressed relative to the root is left out
  // without failing the listing.
  if (auto config = files::AbsPath(ConfigPath()); config.ok() && Admitted(*config, links)) {
    if (auto rel = base::RelPath(*root, *config); rel.ok()) {
      std::string p = base::ToSlash(*rel);
      seen.insert(p);
      out.push_back(std::move(p));
    }
  }
  for (const std::string& dir : Directories()) {
    auto abs_dir = files::AbsPath(dir);
    if (!abs_dir.ok()) return abs_dir.error();
    auto rel_dir = base::RelPath(*root, *abs_dir);
    if (!rel_dir.ok()) return rel_dir.error();
    // Checked on the directory itself, so one that leads outside the roots is skipped whole and
    // the remaining directories are still listed.
    if (!Admitted(*abs_dir, links)) continue;
    auto listed = files::List(dir, true, links);
    if (!listed.ok()) return listed.error();
    for (const std::string& f : *listed) {
      // Directory "layouts" and file "a/b.html" give "layouts/a/b.html"; for a setting that names
      // the root, "./x" is cleaned to "x".
      std::string p = base::CleanPath(base::ToSlash(*rel_dir) + "/" + f);
      if (p.empty() || p == ".") continue;
      // Tests for a whole ".." step, so a file named "..notes" is still accepted.
      if (p == ".." || p.rfind("../", 0) == 0) {
        return Error::New("theme file path " + Quote(p) + " escapes root " + Quote(*root));
      }
      // Settings may nest, as with "layouts" and "layouts/blocks"; a file reached through both is
      // kept at its first position.
      if (!seen.insert(p).second) continue;
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace quolm::templates::theme
