#include "site/warnings.h"

#include "site/log.h"

namespace quolm::site {

void Warnings::Add(std::ostream& log, const std::string& file, size_t line,
                   const std::string& what) {
  std::string text = "warning: " + file + ":" + std::to_string(line) + ": " + what + "\n";
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!seen_.insert(text).second) return;
  }
  Print(log, text);
}

size_t Warnings::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_.size();
}

std::string Warnings::Summary() const {
  const size_t n = count();
  if (n == 0) return "";
  return std::to_string(n) + (n == 1 ? " warning\n" : " warnings\n");
}

}  // namespace quolm::site
