/*
 * Looks a pattern up in a process-wide map under a shared lock; on a miss it compiles with no lock
 * held, then stores the result under an exclusive one.
 */
#include "files/regexp.h"

#include <re2/re2.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace quolm::files {

namespace {

constexpr size_t kMaxEntries = 1024;

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> compiled;
};

Cache& TheCache() {
  static Cache* cache = new Cache();
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const RE2>> CompiledRegexp(const std::string& pattern) {
  Cache& cache = TheCache();
  {
    std::shared_lock lock(cache.mutex);
    auto it = cache.compiled.find(pattern);
    if (it != cache.compiled.end()) return it->second;
  }
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) return base::Error::New(re->error());
  std::unique_lock lock(cache.mutex);
  if (cache.compiled.size() >= kMaxEntries) cache.compiled.clear();
  // If another thread stored this pattern meanwhile, emplace keeps that entry and this caller
  // still gets its own.
  cache.compiled.emplace(pattern, re);
  return std::shared_ptr<const RE2>(re);
}

}  // namespace quolm::files
