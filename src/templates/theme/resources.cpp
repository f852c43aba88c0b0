/*
 * Turns a template reference into raw bytes, a whole HTML document or fragment nodes, preferring
 * the theme's own file over a built-in one. Locate decides the origin and takes a stamp of it,
 * Read fetches the bytes, and Parsed joins the two through the cache, parsing again when the stamp
 * no longer matches. The public methods normalise the reference first, and those that return nodes
 * clone them out of the shared cache entry. The two cache maps share one lock, held for the map
 * access alone and not while reading or parsing.
 */
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "base/path.h"
#include "document/parse.h"
#include "files/files.h"
#include "templates/theme/builtins.h"
#include "templates/theme/listing.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

using base::Error;
using document::Arena;
using document::Node;

namespace {

std::string Slashes(std::string_view ref) {
  std::string out(ref);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The fragment parser reads only the context element's tag name and namespace.
std::string ContextKey(const Node* context) {
  // A missing or non-element context gives the empty key; an element td whose namespace value is 0
  // gives "0:td".
  if (context == nullptr || !context->IsElement()) return "";
  return std::to_string(static_cast<int>(context->ns())) + ":" + context->data();
}

}  // namespace

bool ParseCache::Stamp::operator==(const Stamp& o) const {
  // Built-in stamps leave the file fields at their defaults, so between two of them the generation
  // decides.
  return builtin == o.builtin && regular == o.regular && dir == o.dir && dev == o.dev &&
         ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && generation == o.generation;
}

std::shared_ptr<const ParseCache::Entry> ParseCache::Find(const std::string& key,
                                                          const Stamp& stamp) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  // A stale entry counts as a miss and stays in the map until Store replaces it. The returned
  // pointer keeps an entry alive even if another thread replaces it meanwhile.
  if (it == entries_.end() || !(it->second->stamp == stamp)) return nullptr;
  return it->second;
}

void ParseCache::Store(const std::string& key, std::shared_ptr<const Entry> entry) {
  std::unique_lock lock(mu_);
  // Two threads that miss together may both parse and store; the last one wins, and an outdated
  // stamp merely causes another miss.
  entries_[key] = std::move(entry);
}

std::optional<bool> ParseCache::FindAdmitted(const std::string& path, const Stamp& stamp) const {
  std::shared_lock lock(mu_);
  auto it = admitted_.find(path);
  // No answer for this stamp is distinct from a remembered refusal, which returns false.
  if (it == admitted_.end() || !(it->second.first == stamp)) return std::nullopt;
  return it->second.second;
}

void ParseCache::StoreAdmitted(const std::string& path, const Stamp& stamp, bool admitted) {
  std::unique_lock lock(mu_);
  admitted_[path] = {stamp, admitted};
}

// When in_theme is false, path still names the place in the theme directory, but stamp describes
// the built-in set.
struct Theme::Located {
  std::string path;
  bool in_theme = false;
  ParseCache::Stamp stamp;
};

std::string Theme::ResourcePath(std::string_view ref) const {
  return base::FromSlash(base::JoinPath(RootDir(), WithHTMLExtension(ref)));
}

bool Theme::ResourceExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Theme::Located Theme::Locate(const std::string& ref) const {
  Located out;
  out.path = ResourcePath(ref);
  struct stat st {};
  // stat follows symbolic links, so the stamp describes the target and a dangling link counts as
  // absent. A failure for another reason also falls through to the built-in set.
  if (stat(out.path.c_str(), &st) == 0) {
    out.in_theme = true;
    out.stamp.dev = st.st_dev;
    out.stamp.ino = st.st_ino;
    out.stamp.size = st.st_size;
    out.stamp.mtime = st.st_mtim;
    out.stamp.regular = S_ISREG(st.st_mode);
    out.stamp.dir = S_ISDIR(st.st_mode);
    if (link_roots_ == nullptr) return out;
    std::optional<bool> admitted = cache_.FindAdmitted(out.path, out.stamp);
    if (!admitted) {
      char real[PATH_MAX];
      // A path that cannot be resolved is refused like one outside the roots, and that verdict is
      // remembered too, which spares later lookups the realpath call while the stamp holds.
      admitted = ::realpath(out.path.c_str(), real) != nullptr &&
                 std::any_of(link_roots_->begin(), link_roots_->end(),
                             [&](const std::string& root) { return IsWithin(root, real); });
      cache_.StoreAdmitted(out.path, out.stamp, *admitted);
    }
    if (*admitted) return out;
    // A link leading outside: as if the theme did not have the file.
    out = Located{};
    // The reset cleared the path along with the file's stamp fields, which must not remain in a
    // built-in stamp.
    out.path = ResourcePath(ref);
  }
  out.stamp.builtin = true;
  // A changed generation makes cached parses of built-ins stale, as a changed file time does for
  // theme files.
  out.stamp.generation = BuiltinsGeneration();
  return out;
}

base::Result<std::optional<std::string>> Theme::Read(const Located& located,
                                                     const std::string& ref) const {
  if (!located.in_theme) return ReadBuiltinResource(ref);
  if (!located.stamp.regular) {
    // Opening a FIFO or a device could block for ever; report it like a directory.
    return base::PathError("read", located.path, located.stamp.dir ? EISDIR : EINVAL);
  }
  auto bytes = base::ReadFile(located.path);
  if (!bytes.ok()) return bytes.error();
  return std::optional<std::string>(std::move(*bytes));
}

base::Result<std::optional<std::string>> Theme::ResourceBytes(std::string_view ref) const {
  std::string r = Slashes(ref);
  if (auto clean = files::CleanRelativePath(r); !clean.ok()) return clean.error();
  r = WithHTMLExtension(r);
  return Read(Locate(r), r);
}

base::Result<std::shared_ptr<const ParseCache::Entry>> Theme::Parsed(const std::string& ref,
                                                                     bool whole_document,
                                                                     const Node* context) const {
  if (auto clean = files::CleanRelativePath(ref); !clean.ok()) return clean.error();
  // The same file parses differently by mode and context, so both are in the key:
  // "d\nlayouts/default.html" for a document, "f\n0:td\nfragments/row.html" for a fragment inside
  // td.
  std::string key = (whole_document ? "d\n" : "f\n" + ContextKey(context) + "\n") + ref;
  // The stamp is taken before reading, so a file changed in between is parsed again later.
  Located located = Locate(ref);
  if (auto hit = cache_.Find(key, located.stamp)) return hit;
  auto bytes = Read(located, ref);
  if (!bytes.ok()) return bytes.error();
  // A null entry without an error means not found. Absence is not cached, so a file added later is
  // seen on the next call.
  if (!*bytes) return std::shared_ptr<const ParseCache::Entry>();
  auto entry = std::make_shared<ParseCache::Entry>();
  entry->stamp = located.stamp;
  entry->arena = Arena::Create();
  // The bytes move into the entry's arena before parsing, so the source text and the nodes made
  // from it share one lifetime.
  const document::SourceFile* source = entry->arena->AddSource(ref, std::move(**bytes));
  if (whole_document) {
    auto root = document::ParseDocument(source->text, *entry->arena, source);
    if (!root.ok()) return root.error();
    // A document is stored as a single root node, which ResourceHTML relies on when it takes the
    // front one.
    entry->nodes = {*root};
  } else {
    auto nodes = document::ParseFragment(source->text, context, *entry->arena, source);
    if (!nodes.ok()) return nodes.error();
    entry->nodes = std::move(*nodes);
  }
  // Reached only after a successful parse, so a broken template is parsed and reported again on
  // each call. From here on the entry is shared and must not be changed.
  cache_.Store(key, entry);
  return std::shared_ptr<const ParseCache::Entry>(std::move(entry));
}

base::Result<document::Tree> Theme::ResourceHTML(std::string_view ref) const {
  std::string r = WithHTMLExtension(Slashes(ref));
  if (base::ExtPath(r) != ".html") {
    return Error::New("template resource \"" + r + "\" is not an HTML file");
  }
  auto parsed = Parsed(r, true, nullptr);
  if (!parsed.ok()) return parsed.error();
  if (*parsed == nullptr) {
    return Error::New("template resource \"" + ResourcePath(r) + "\" not found");
  }
  document::Tree tree;
  tree.arena = Arena::Create();
  // The local pointer keeps the cached entry alive while its tree is copied into the new arena.
  tree.root = tree.arena->Clone(*(*parsed)->nodes.front());
  return tree;
}

std::string Theme::LayoutRef(std::string_view layout_ref) const {
  std::string r = Slashes(layout_ref);
  if (!r.empty() && r.front() == '/') r.erase(0, 1);
  std::string dir = LayoutsDirName();
  // The slash is part of the comparison: with the default directory, "layouts/default" stays as it
  // is, while "layoutsold" becomes "layouts/layoutsold".
  if (r.rfind(dir + "/", 0) != 0) r = base::JoinPath(dir, r);
  return r;
}

base::Result<document::Tree> Theme::LayoutHTML(std::string_view layout_ref) const {
  return ResourceHTML(LayoutRef(layout_ref));
}

base::Result<std::optional<std::vector<Node*>>> Theme::ResourceFragment(std::string_view ref,
                                                                        const Node* context,
                                                                        Arena& arena) const {
  std::string r = Slashes(ref);
  if (auto clean = files::CleanRelativePath(r); !clean.ok()) return clean.error();
  auto parsed = Parsed(WithHTMLExtension(r), false, context);
  if (!parsed.ok()) return parsed.error();
  if (*parsed == nullptr) return std::optional<std::vector<Node*>>();
  std::vector<Node*> out;
  out.reserve((*parsed)->nodes.size());
  // Cloning into the caller's arena lets the nodes outlive the cache entry. A resource that parses
  // to no nodes gives an empty vector, not nullopt.
  for (const Node* n : (*parsed)->nodes) out.push_back(arena.Clone(*n));
  return std::optional<std::vector<Node*>>(std::move(out));
}

}  // namespace quolm::templates::theme
