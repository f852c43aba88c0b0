// Fuzzes reading theme packages: arbitrary bytes are opened as a ZIP archive, theme.json is
// read, every entry is checked and the archive is extracted into a scratch directory. What an
// extraction leaves must stay inside that directory, hold no link and respect the limits; an
// archive the check refuses must write nothing.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "templates/theme/package.h"

namespace {

namespace fs = std::filesystem;
using quolm::templates::theme::Package;
using quolm::templates::theme::PackageLimits;

constexpr PackageLimits kLimits{1 << 20, 200};

// A private sandbox: <sandbox>/out is the extraction directory; nothing else may appear.
const std::string& Sandbox() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "package-fuzz-XXXXXX").string();
    QUOLM_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return dir;
}

// Files and directories below `dir`, checking that none is a link; returns the bytes held.
uint64_t Walk(const std::string& dir, size_t& entries) {
  uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    QUOLM_FUZZ_CHECK(!it->is_symlink());
    ++entries;
    if (it->is_regular_file()) bytes += it->file_size();
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package =
      Package::FromBytes(std::string(reinterpret_cast<const char*>(data), size), kLimits);
  if (!package.ok()) return 0;
  auto json = (*package)->ThemeJSON();
  if (json.ok() && json->has_value()) QUOLM_FUZZ_CHECK((*json)->size() <= kLimits.max_bytes);

  const std::string out = Sandbox() + "/out";
  fs::create_directory(out);
  bool checked = (*package)->Check().ok();
  bool extracted = (*package)->Extract(out).ok();
  size_t entries = 0;
  uint64_t bytes = Walk(out, entries);
  if (!checked) QUOLM_FUZZ_CHECK(!extracted && entries == 0);
  QUOLM_FUZZ_CHECK(bytes <= kLimits.max_bytes);
  // Only the extraction directory is in the sandbox: nothing escaped next to it.
  size_t siblings = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Sandbox())) ++siblings;
  QUOLM_FUZZ_CHECK(siblings == 1);
  fs::remove_all(out);
  return 0;
}
