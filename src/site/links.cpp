// The website's policy for symbolic links met in its listings.
#include <climits>
#include <cstdlib>

#include "base/path.h"
#include "site/log.h"
#include "site/website.h"

namespace quolm::site {

namespace {

// An empty `dir` stands for the current directory. On failure, such as a directory that does not
// exist, `*out` keeps its old value.
bool RealPath(const std::string& dir, std::string* out) {
  char buf[PATH_MAX];
  if (::realpath(base::FromSlash(dir.empty() ? "." : dir).c_str(), buf) == nullptr) return false;
  *out = buf;
  return true;
}

}  // namespace

Website::LinkRoots Website::ResolveLinkRoots() const {
  LinkRoots roots;
  if (theme && theme->uri()) roots.theme_path = theme->uri()->path;
  std::vector<std::string> dirs = {RootDir(), ContentDirPath(), DataDirPath(), StaticDirPath(),
                                   PluginsDirPath()};
  // The configuration file names the theme; links may lead anywhere below its directory.
  if (!roots.theme_path.empty()) dirs.push_back(theme->RootDir());
  for (const std::string& dir : dirs) {
    std::string real;
    // Directories that cannot be resolved are left out, so a website lacking one of them simply
    // has fewer roots.
    if (RealPath(dir, &real)) roots.real.push_back(std::move(real));
  }
  return roots;
}

void Website::RememberLinkRoots() {
  link_roots_ = std::make_shared<const LinkRoots>(ResolveLinkRoots());
}

files::LinkPolicy Website::Links(std::ostream& w) const {
  files::LinkPolicy policy;
  const std::string theme_path = theme && theme->uri() ? theme->uri()->path : std::string();
  // The remembered roots hold only for the theme path they were resolved with. After a change of
  // theme each call resolves them afresh, as this const method does not store the result.
  if (link_roots_ && link_roots_->theme_path == theme_path) {
    policy.real_roots = link_roots_->real;
  } else {
    policy.real_roots = ResolveLinkRoots().real;
  }
  // The callback holds `this` and a reference to `w`, so the policy must not outlive either.
  policy.skipped = [this, &w](const std::string& link) {
    Warn(w, RelativePath(link), 0,
         "symbolic link leads outside the website and its directories: skipped");
  };
  return policy;
}

}  // namespace quolm::site
