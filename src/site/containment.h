// Where the build may write and read: build identifiers that are one path segment, output
// paths whose real location (links resolved) stays inside the build directory, and a builds
// directory that is kept apart from the directories a build reads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quolm::site {

// A build identifier names one directory below the builds directory: it must be one path
// segment (not empty, ".", "..", and without "/", "\" or NUL), else "invalid build id %q: it
// must be one path segment"; it must hold no control character ("invalid build id %q: it must
// not contain control characters"); and it must not be the conversion cache's directory, in
// any letter case: "invalid build id %q: the name is reserved for the conversion cache".
base::Error ValidateBuildId(std::string_view id);

// True when the part of `path` that exists, with every link resolved, lies inside the real
// location of `root` (or is it). A part that does not exist yet is created below that and
// cannot leave it, since every output path is clean.
bool RealPathInside(const std::string& root, const std::string& path);

// True when `inner` is `outer` or lies below it, compared both as cleaned paths and, when both
// exist, as real paths.
bool PathWithin(const std::string& outer, const std::string& inner);

// Output paths are lower-cased, so "content/About/" and "content/about/" would write one file
// and one of the pages would be lost: fails naming both sources and the output. Sources in one
// directory (index and page files) may share an output. `outputs` holds (source path for
// messages, output path relative to the build directory).
base::Error CheckOutputCollisions(const std::vector<std::pair<std::string, std::string>>& outputs);

}  // namespace quolm::site
