#include "scripting/backend_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "scripting/console_output.h"

#ifndef QUOLM_V8_ENGINE_MODULE
#define QUOLM_V8_ENGINE_MODULE "quolm_v8_engine.so"
#endif

namespace quolm::scripting {

namespace {

class ConsoleHost final : public Host {
 public:
  void ConsoleWrite(std::string_view line) override { WriteConsoleLine(line); }
};

// Where the module may be, in order: the file the environment names; next to the executable
// (the build tree); and lib/quolmctl/ beside the executable's bin/ (an installed prefix, which
// can be moved because nothing in it is an absolute path).
std::vector<std::string> ModuleCandidates() {
  if (const char* path = std::getenv(kBackendPathVariable); path != nullptr && *path != '\0') {
    return {path};
  }
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) return {QUOLM_V8_ENGINE_MODULE};
  exe.resize(static_cast<size_t>(n));
  std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  return {dir / QUOLM_V8_ENGINE_MODULE,
          dir.parent_path() / "lib" / "quolmctl" / QUOLM_V8_ENGINE_MODULE};
}

base::Error LoadError(const std::string& path, std::string_view reason) {
  return base::Error::New("scripting: load script engine " + base::Quote(path) + ": " +
                          std::string(reason));
}

// The first candidate that exists is opened; its failure is the reason given. When none
// exists the reason names the last place looked and how an installation provides the module.
base::Result<void*> OpenModule() {
  std::vector<std::string> candidates = ModuleCandidates();
  for (const std::string& path : candidates) {
    if (candidates.size() > 1 && access(path.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* detail = dlerror();
    return LoadError(path, detail != nullptr ? detail : "unknown error");
  }
  return LoadError(candidates.back(),
                   "no such file (install quolmctl with `make install`, which puts the module "
                   "in lib/quolmctl/ beside bin/, or name the module file in " +
                       std::string(kBackendPathVariable) + ")");
}

base::Result<Backend*> Load() {
  base::Result<void*> handle = OpenModule();
  if (!handle.ok()) return handle.error();
  auto factory = reinterpret_cast<BackendFactory>(dlsym(*handle, kBackendFactoryName));
  if (factory == nullptr)
    return base::Error::New("scripting: load script engine: no " +
                            std::string(kBackendFactoryName));
  static ConsoleHost host;
  Backend* backend = factory(kBackendAbiVersion, &host);
  if (backend == nullptr) {
    return base::Error::New(
        "scripting: load script engine: the module was built for another engine version");
  }
  return backend;
}

}  // namespace

base::Result<Backend*> LoadBackend() {
  static std::once_flag once;
  static base::Result<Backend*>* result = nullptr;
  std::call_once(once, [] { result = new base::Result<Backend*>(Load()); });
  return *result;
}

}  // namespace quolm::scripting
