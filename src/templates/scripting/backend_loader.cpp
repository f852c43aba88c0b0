/*
 * Finds the script engine's shared module, loads it and returns the Backend that its factory
 * creates. LoadBackend runs Load once per process, and Load asks ModulePath which file to open.
 * The outcome is kept, so a failed load is reported again to later callers, not retried.
 */
#include "templates/scripting/backend_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/text.h"
#include "templates/scripting/console_output.h"

#ifndef QUOLM_V8_ENGINE_MODULE
#define QUOLM_V8_ENGINE_MODULE "quolm_v8_engine.so"
#endif

namespace quolm::templates::scripting {

namespace {

class ConsoleHost final : public Host {
 public:
  void ConsoleWrite(std::string_view line) override { WriteConsoleLine(line); }
};

std::string ModulePath() {
  if (const char* path = std::getenv(kBackendPathVariable); path != nullptr && *path != '\0') {
    return path;
  }
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) return QUOLM_V8_ENGINE_MODULE;
  // readlink writes no terminating NUL, so the string is cut to the returned length.
  exe.resize(static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  // An executable /opt/q/bin/app gives /opt/q/bin/ plus the module name. Without a slash, npos + 1
  // wraps to 0 and the bare name remains.
  return exe.substr(0, slash + 1) + QUOLM_V8_ENGINE_MODULE;
}

base::Result<Backend*> Load() {
  std::string path = ModulePath();
  // RTLD_NOW makes unresolved functions fail here instead of at a later call into the engine.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* detail = dlerror();
    return base::Error::New("scripting: load script engine " + base::Quote(path) + ": " +
                            (detail != nullptr ? detail : "unknown error"));
  }
  auto factory = reinterpret_cast<BackendFactory>(dlsym(handle, kBackendFactoryName));
  if (factory == nullptr) {
    return base::Error::New("scripting: load script engine " + base::Quote(path) + ": no " +
                            kBackendFactoryName);
  }
  // Static because the backend receives its address and outlives this call.
  static ConsoleHost host;
  Backend* backend = factory(kBackendAbiVersion, &host);
  if (backend == nullptr) {
    return base::Error::New("scripting: load script engine " + base::Quote(path) +
                            ": the module was built for another engine version");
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

}  // namespace quolm::templates::scripting
