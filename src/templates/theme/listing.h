// Finding installed themes: the configuration files below a themes directory, whatever they
// are on disk, so that one that cannot be read is reported rather than passed over.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::templates::theme {

// The paths, relative to `dir` and slash-separated, of every entry below it that is not a
// directory and whose name is theme.json in any letter case: regular files, but also links
// (dangling ones included) and special files, which the caller then fails to read. The walk
// reads each directory in byte order and never follows a link to a directory. A missing or
// unreadable directory is an error.
base::Result<std::vector<std::string>> ListConfigFiles(const std::string& dir);

// True when `path` is `root` or lies below it (both absolute and clean, as realpath gives).
bool IsWithin(std::string_view root, std::string_view path);

// As ListConfigFiles, for the entries whose name `keep` accepts. A missing `dir` gives an
// empty list.
base::Result<std::vector<std::string>> ListNonDirectories(
    const std::string& dir, const std::function<bool(std::string_view name)>& keep);

}  // namespace quolm::templates::theme
