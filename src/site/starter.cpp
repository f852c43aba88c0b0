#include "site/starter.h"

#include <algorithm>

#include "embedded/starter.h"

namespace quolm::site {

const std::vector<StarterFile>& StarterFiles() {
  static const std::vector<StarterFile> files = [] {
    std::vector<StarterFile> out;
    for (const auto& f : embedded::starter()) out.push_back({f.name, f.data});
    // `cms new website` writes and reports the files in this order; sorting here keeps that
    // independent of how the embedding orders its entries.
    std::sort(out.begin(), out.end(),
              [](const StarterFile& a, const StarterFile& b) { return a.path < b.path; });
    return out;
  }();
  return files;
}

}  // namespace quolm::site
