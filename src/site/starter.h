// The built-in starter website that `cms new website` writes: a small blog theme and its
// content, compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace quolm::site {

struct StarterFile {
  // Below the starter root, beginning with "website/" ("website/theme.json").
  std::string_view path;
  std::string_view content;
};

inline constexpr std::string_view kStarterPrefix = "website/";

// Every file of the starter site in lexical order of its path.
const std::vector<StarterFile>& StarterFiles();

}  // namespace quolm::site
