// The build command: loads the website named by --config and builds it into a new directory
// below the builds directory, reusing the Markdown conversions of earlier builds unless told
// not to.
#include "site/build.h"

#include <memory>

#include "base/version.h"
#include "cli/command.h"
#include "cmd/build/setup.h"
#include "cmd/handlers.h"
#include "markdown/disk_cache.h"
#include "site/containment.h"
#include "site/render.h"
#include "site/website.h"

namespace quolm::cmd::handlers {

Error Build(Command& c) {
  // Pages of a website get the website layer's built-in head markup. Commands that render a
  // template outside any website keep the template library's own set.
  site::InstallBuiltins();
  // The identifier names the build directory: it is checked before anything is read or
  // written.
  auto build = NewBuild(c, c.options().Get("id"));
  if (!build.ok()) return build.error();
  if (c.options().Get("no-cache") == "true") return (*build)->Execute();

  auto cache = std::make_shared<markdown::DiskConversionCache>(
      (*build)->website->BuildsDirPath(),
      markdown::DiskCacheOptions{.program = std::string(base::kLibraryVersion)});
  markdown::SetConversionCache(cache);
  Error err = (*build)->Execute();
  markdown::SetConversionCache(nullptr);
  // The cache only saves work: its failures never fail the build.
  Error cache_err = cache->write_error();
  if (Error pruned = cache->Prune(); !cache_err) cache_err = pruned;
  if (cache_err) c.out() << "warning: conversion cache: " << cache_err.message() << "\n";
  return err;
}

}  // namespace quolm::cmd::handlers
