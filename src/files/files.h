// Relative-path helpers through which every user-written or archived relative path passes,
// and the directory listings every subsystem uses.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace quolm::files {

// Returns `path` unchanged when it is a clean slash-separated relative path: not empty, not
// ".", no leading or trailing "/", no empty, "." or ".." element, valid UTF-8.
base::Result<std::string> CleanRelativePath(std::string_view path);
// As CleanRelativePath, accepting "" and naming the settings field in the error.
base::Error ValidateRelativePath(std::string_view field, std::string_view path);
// The absolute local path of a clean relative path below `root`.
base::Result<std::string> LocalPath(std::string_view root, std::string_view path);
base::Result<std::vector<std::string>> LocalPaths(std::string_view root,
                                                  const std::vector<std::string>& paths);
// The clean slash-separated path of `file` relative to `root`; a file that is not strictly
// inside the root is refused.
base::Result<std::string> RelativePath(std::string_view root, std::string_view file);
// Which symbolic links to files a listing keeps: those whose target, all links resolved, lies
// inside one of `real_roots` (real paths). Any other link is left out and handed to `skipped`
// (its absolute path), so that a site copied from someone else cannot publish files from
// elsewhere on the machine through links.
struct LinkPolicy {
  std::vector<std::string> real_roots;
  std::function<void(const std::string& link)> skipped;
};
// Sorted clean relative paths of the regular files (and symlinks to regular files) below
// `root`. A missing root gives an empty list. FIFOs, sockets and devices are never listed,
// so a listing can never block on opening one later; neither are temporary files of writes
// (base::IsTempName). With `links`, symbolic links are kept only as it says.
base::Result<std::vector<std::string>> List(std::string_view root, bool recursive,
                                            const LinkPolicy* links = nullptr);
// List filtered by an include and an exclude RE2 expression (either may be empty).
base::Result<std::vector<std::string>> ListByPattern(std::string_view root, bool recursive,
                                                     std::string_view include,
                                                     std::string_view exclude,
                                                     const LinkPolicy* links = nullptr);
// One recursive listing serving two needs: the files that match `include` (as ListByPattern
// gives them), and for each directory holding one of those, the names of the other files
// directly in it that match neither `include` nor `exclude` (as a non-recursive ListByPattern
// of that directory would give them, `exclude` matched against the name). Directories are
// keyed by their path relative to `root`, "" for the root itself.
struct SiblingListing {
  std::vector<std::string> matched;
  std::unordered_map<std::string, std::vector<std::string>> siblings;
};
base::Result<SiblingListing> ListWithSiblings(std::string_view root, std::string_view include,
                                              std::string_view exclude,
                                              const LinkPolicy* links = nullptr);
// `directory` when it is not empty, else `fallback`.
std::string ResourceDirectoryName(std::string_view directory, std::string_view fallback);

// The absolute, cleaned form of a path (relative paths are taken from the working directory).
base::Result<std::string> AbsPath(std::string_view path);

}  // namespace quolm::files
