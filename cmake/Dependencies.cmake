# Third-party libraries, all from Debian packages installed by scripts/bootstrap (V8 from
# Debian's libnode, unpacked into .deps/libnode).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
# The program needs neither: `make demo` configures without tests and benchmarks, and so does
# not install them.
if(QUOLM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUOLM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(OpenSSL REQUIRED)
# ThreadSanitizer builds link a libtbb built with TSan (scripts/build-tsan-tbb, run by
# `make deps SANITIZE=thread`): in Debian's uninstrumented one TSan cannot see the hand-over of
# a task between worker threads and reports every parallel stage as a race.
if(QUOLM_SANITIZE STREQUAL "thread")
  set(QUOLM_TSAN_TBB_DIR "${PROJECT_SOURCE_DIR}/.deps/tbb-tsan" CACHE PATH "libtbb built with TSan")
  if(NOT EXISTS "${QUOLM_TSAN_TBB_DIR}/lib/cmake/TBB/TBBConfig.cmake")
    message(FATAL_ERROR "No libtbb built with ThreadSanitizer in ${QUOLM_TSAN_TBB_DIR}: run "
                        "`make deps SANITIZE=thread` (scripts/bootstrap --sanitize=thread)")
  endif()
  # Forced: a directory configured before keeps Debian's TBB_DIR in its cache.
  set(TBB_DIR "${QUOLM_TSAN_TBB_DIR}/lib/cmake/TBB" CACHE PATH "TBB package" FORCE)
endif()
find_package(TBB REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBGIT2 REQUIRED IMPORTED_TARGET libgit2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)

# Start-up time of the program is dominated by the dynamic loader (symbol lookup in each shared
# object), so the libraries that ship static archives are linked statically, and fmt is used
# header-only. Sanitizer builds keep shared libraries.
if(QUOLM_SANITIZE STREQUAL "")
  set(QUOLM_STATIC_DEFAULT ON)
else()
  set(QUOLM_STATIC_DEFAULT OFF)
endif()
option(QUOLM_STATIC_DEPS "Link libraries that have static archives statically" ${QUOLM_STATIC_DEFAULT})

# modest (myhtml) ships no pkg-config file.
if(QUOLM_STATIC_DEPS)
  find_library(MODEST_LIBRARY NAMES libmodest.a REQUIRED)
  set(QUOLM_FMT fmt::fmt-header-only)
  function(quolm_static_archive target)
    set(archives "")
    foreach(name ${ARGN})
      find_library(QUOLM_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
      list(APPEND archives "${QUOLM_ARCHIVE_${name}}")
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES
                          "${archives};Threads::Threads;${CMAKE_DL_LIBS}")
  endfunction()
  quolm_static_archive(PkgConfig::YAML yaml)
  quolm_static_archive(PkgConfig::UUID uuid)
  quolm_static_archive(PkgConfig::RE2 re2)
  quolm_static_archive(PkgConfig::ICU icui18n icuuc icudata)
  # Both cmark-gfm archives, the extensions first. The extensions must never come from the
  # shared library here: it pulls in the shared core, and two cores in one process mean two
  # extension registries (the core extensions registered in one, looked up in the other).
  # CMARK_EXTENSIONS_LIBRARY is emptied rather than searched for: a build directory configured
  # before keeps the shared library in that cache variable.
  quolm_static_archive(PkgConfig::CMARK cmark-gfm-extensions cmark-gfm)
  set(CMARK_EXTENSIONS_LIBRARY "")
  set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
  # Relative relocations as a bitmap (DT_RELR, glibc 2.36): the loader reads 2 KB instead of
  # 190 KB of relocation records at every start of the program.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QUOLM_HAVE_PACKED_RELOCATIONS)
  if(QUOLM_HAVE_PACKED_RELOCATIONS)
    add_link_options("-Wl,-z,pack-relative-relocs")
  endif()
else()
  find_library(MODEST_LIBRARY NAMES modest REQUIRED)
  find_library(CMARK_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
  set(QUOLM_FMT fmt::fmt)
endif()

# V8 from the unpacked libnode. Loading it costs ~35 ms, so only the script-engine module
# (a shared library loaded on first use) links it; the quolmctl binary itself does not.
set(QUOLM_LIBNODE_DIR "${PROJECT_SOURCE_DIR}/.deps/libnode" CACHE PATH "Unpacked libnode")
set(QUOLM_LIBNODE_LIBDIR "${QUOLM_LIBNODE_DIR}/usr/lib/x86_64-linux-gnu")
add_library(quolm_v8 INTERFACE)
target_include_directories(quolm_v8 SYSTEM INTERFACE "${QUOLM_LIBNODE_DIR}/usr/include/node")
target_link_directories(quolm_v8 INTERFACE "${QUOLM_LIBNODE_LIBDIR}")
target_link_libraries(quolm_v8 INTERFACE node)
file(GLOB QUOLM_LIBNODE_SONAME_FILE "${QUOLM_LIBNODE_LIBDIR}/libnode.so.[0-9]*")

# mimalloc replaces malloc in the program and the benchmarks: template data is made of many
# small maps and strings, and allocation dominates decoding and rendering (JSON decoding ran
# twice as fast with it). Sanitizer builds keep the sanitizers' own allocator.
find_library(MIMALLOC_LIBRARY NAMES mimalloc)
function(quolm_use_allocator target)
  if(MIMALLOC_LIBRARY AND QUOLM_SANITIZE STREQUAL "")
    # --no-as-needed: nothing calls mimalloc by name; it works by interposing malloc.
    target_link_libraries(${target} PRIVATE -Wl,--no-as-needed ${MIMALLOC_LIBRARY} -Wl,--as-needed)
  endif()
endfunction()
