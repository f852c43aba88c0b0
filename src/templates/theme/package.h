// Reading theme packages (ZIP archives): the theme.json entry, checks of every entry against
// path escapes, links and size limits, and extraction into a fresh directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::templates::theme {

// Bounds against archive bombs. Both are checked on the sizes and counts the archive claims
// before anything is written, and the byte bound again on the bytes actually written.
struct PackageLimits {
  static constexpr uint64_t kDefaultMaxBytes = uint64_t{1} << 30;
  static constexpr uint64_t kDefaultMaxEntries = 100000;
  uint64_t max_bytes = kDefaultMaxBytes;
  uint64_t max_entries = kDefaultMaxEntries;

  // The largest package file read at all: its content (bounded above) deflated, plus the
  // headers of its entries. Incompressible content grows a little when deflated, and each
  // entry carries its name twice, hence the room beyond max_bytes.
  uint64_t MaxFileBytes() const;
};

// Refuses an entry name that would not be extracted inside the destination: absolute (also
// "C:" and "\\" forms), holding a backslash or a NUL byte, or cleaning to a path that leads out.
// Returns the cleaned slash-separated target ("." for the destination itself).
base::Result<std::string> EntryTarget(const std::string& name);

// An open package. Entry names are checked against the archive's own central directory as
// well, because the ZIP library shows a NUL byte in a name as a space.
class Package {
 public:
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Only a regular file no larger than limits.MaxFileBytes() is opened; the ZIP library then
  // reads it where it needs to, never whole. Other errors are the ZIP library's ("Not a zip
  // archive", "Premature end of file").
  static base::Result<std::unique_ptr<Package>> Open(const std::string& path,
                                                     const PackageLimits& limits = {});
  static base::Result<std::unique_ptr<Package>> FromBytes(std::string bytes,
                                                          const PackageLimits& limits = {});

  // The content of the first entry named exactly "theme.json" (at the archive root); nullopt
  // when there is none. A second such entry is an error: extraction would install it instead.
  base::Result<std::optional<std::string>> ThemeJSON();
  // Refuses, before anything is written, entry names that are absolute (also "C:" and "\\"
  // forms), hold a backslash or a NUL byte, or lead outside the destination; symbolic-link
  // entries; two entries with the same target; and archives over the limits.
  base::Error Check();
  // Check, then writes every entry below `dir`, an existing directory that this extraction
  // owns (it must be empty: files are created exclusively and links never followed). Stops
  // with "installation interrupted" once `interrupted` holds a signal number.
  base::Error Extract(const std::string& dir, const std::atomic<int>* interrupted = nullptr);

  struct Impl;

 private:
  explicit Package(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quolm::templates::theme
