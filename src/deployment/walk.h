// The walk of a deployment root: the deployable regular files below it, in relative-path
// order, leaving out `.deployment`, what `.deploymentignore` lists, and nothing else; and the
// include/exclude filters applied to its result.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "deployment/file.h"
#include "deployment/provider.h"

namespace re2 {
class RE2;
}

namespace quolm::deployment {

// The entries of a deployment-ignore file's text: trimmed, leading "/" removed, "\" as "/",
// empty lines dropped.
std::vector<std::string> ParseDeploymentIgnore(std::string_view text);
// Whether a relative path is left out by the entries: an entry names a file or a directory
// by whole path segments ("old" leaves out "old" and "old/a.html", not "olden/a.html"), and
// ".deploymentignore" itself is always left out.
bool MatchesDeploymentIgnore(const std::vector<std::string>& entries, std::string_view rel);
// Whether a directory's relative path is left out (its path with a final "/" matches).
bool MatchesDeploymentIgnoreDir(const std::vector<std::string>& entries, std::string_view rel);

// Walks `root`; the first file-system error, symbolic link or file outside the root ends it.
base::Result<std::vector<File>> WalkDeploymentRoot(const std::string& root);

// A provider's include and exclude rules, compiled.
class CompiledFilter {
 public:
  // "pattern %q: REASON" for an expression that does not compile.
  static base::Result<CompiledFilter> Compile(const FilterRules& include,
                                              const FilterRules& exclude);
  bool NeedsMimetype() const { return !include_types_.empty() || !exclude_types_.empty(); }
  // Whether the file is deployed; a MIME type failure is "mimetype %q: %w".
  base::Result<bool> Includes(const File& file) const;

 private:
  using Patterns = std::vector<std::shared_ptr<const re2::RE2>>;
  Patterns include_paths_;
  Patterns include_types_;
  Patterns exclude_paths_;
  Patterns exclude_types_;
};

}  // namespace quolm::deployment
