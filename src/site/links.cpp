// The website's policy for symbolic links met in its listings.
#include <climits>
#include <cstdlib>

#include "base/path.h"
#include "site/log.h"
#include "site/website.h"

namespace quolm::site {

templates::files::LinkPolicy Website::Links(std::ostream& w) const {
  templates::files::LinkPolicy policy;
  std::vector<std::string> dirs = {RootDir(), ContentDirPath(), DataDirPath(), StaticDirPath(),
                                   PluginsDirPath()};
  if (theme && theme->uri()) dirs.push_back(theme->uri()->path);
  for (const std::string& dir : dirs) {
    char buf[PATH_MAX];
    if (::realpath(base::FromSlash(dir.empty() ? "." : dir).c_str(), buf) != nullptr) {
      policy.real_roots.emplace_back(buf);
    }
  }
  policy.skipped = [this, &w](const std::string& link) {
    Warn(w, RelativePath(link), 0,
         "symbolic link leads outside the website and its directories: skipped");
  };
  return policy;
}

}  // namespace quolm::site
