// TBB for the program, loaded on first use.
//
// libtbb needs the shared libstdc++ and libgcc_s, and loading the three costs more at start-up
// than everything else the program does without a command (bench/RESULTS.md). Only builds run
// tasks, so the program defines the library entry points its TBB templates call, and each opens
// libtbb on its first call and forwards to the library's own function. With every reference
// satisfied here the linker drops libtbb from the program (--as-needed). Tests and benchmarks
// link libtbb directly.
//
// The definitions must match the declarations in the TBB headers exactly: a mismatch defines an
// overload instead, the header's function stays undefined and libtbb is linked at start-up again
// (`ldd quolmctl` shows it). A TBB feature that calls another entry point fails to link until it
// is added here.
#include <dlfcn.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/version.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A ThreadSanitizer build names its instrumented libtbb by full path (src/CMakeLists.txt).
#ifdef QUOLM_TBB_LIBRARY
constexpr const char* kLibrary = QUOLM_TBB_LIBRARY;
#else
#define QUOLM_TBB_TEXT(x) #x
#define QUOLM_TBB_SONAME(version) "libtbb.so." QUOLM_TBB_TEXT(version)
constexpr const char* kLibrary = QUOLM_TBB_SONAME(__TBB_BINARY_VERSION);
#endif

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "quolmctl: cannot load %s: %s\n", kLibrary, what);
  std::abort();
}

void* Library() {
  static void* handle = [] {
    void* opened = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) Fail(dlerror());
    return opened;
  }();
  return handle;
}

// The library's definition of the entry point with this (mangled) name.
template <typename Function>
Function Resolve(const char* symbol) {
  void* found = dlsym(Library(), symbol);
  if (found == nullptr) Fail(dlerror());
  return reinterpret_cast<Function>(found);
}

}  // namespace

namespace tbb::detail::r1 {

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) {
  static auto real = Resolve<void* (*)(d1::small_object_pool*&, std::size_t)>(
      "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm");
  return real(pool, bytes);
}

void deallocate(d1::small_object_pool& pool, void* ptr, std::size_t bytes,
                const d1::execution_data& data) {
  static auto real =
      Resolve<void (*)(d1::small_object_pool&, void*, std::size_t, const d1::execution_data&)>(
          "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE");
  real(pool, ptr, bytes, data);
}

void spawn(d1::task& task, d1::task_group_context& context) {
  static auto real = Resolve<void (*)(d1::task&, d1::task_group_context&)>(
      "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE");
  real(task, context);
}

void wait(d1::wait_context& waiting, d1::task_group_context& context) {
  static auto real = Resolve<void (*)(d1::wait_context&, d1::task_group_context&)>(
      "_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE");
  real(waiting, context);
}

void notify_waiters(std::uintptr_t wait_context_address) {
  static auto real = Resolve<void (*)(std::uintptr_t)>("_ZN3tbb6detail2r114notify_waitersEm");
  real(wait_context_address);
}

void throw_exception(d0::exception_id id) {
  static auto real = Resolve<void (*)(d0::exception_id)>(
      "_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE");
  real(id);
}

void initialize(d1::task_group_context& context) {
  static auto real = Resolve<void (*)(d1::task_group_context&)>(
      "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE");
  real(context);
}

void destroy(d1::task_group_context& context) {
  static auto real = Resolve<void (*)(d1::task_group_context&)>(
      "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE");
  real(context);
}

void reset(d1::task_group_context& context) {
  static auto real = Resolve<void (*)(d1::task_group_context&)>(
      "_ZN3tbb6detail2r15resetERNS0_2d118task_group_contextE");
  real(context);
}

bool cancel_group_execution(d1::task_group_context& context) {
  static auto real = Resolve<bool (*)(d1::task_group_context&)>(
      "_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE");
  return real(context);
}

bool is_group_execution_cancelled(d1::task_group_context& context) {
  static auto real = Resolve<bool (*)(d1::task_group_context&)>(
      "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE");
  return real(context);
}

}  // namespace tbb::detail::r1
