/*
 * Copies a command's options by name into a build request and makes the build from it; an option
 * the command does not have reads as empty.
 */
#include "cmd/build/setup.h"

namespace quolm::cmd::handlers {

base::Result<std::shared_ptr<site::Build>> NewBuild(cli::Command& c, const std::string& id) {
  const auto& options = c.options();
  site::BuildOptions build;
  build.config_file = options.Get("config");
  build.id = id;
  build.overrides.content_dir = options.Get("content-dir");
  build.overrides.data_dir = options.Get("data-dir");
  build.overrides.static_dir = options.Get("static-dir");
  build.overrides.theme = options.Get("theme");
  build.data_file = options.Get("data-file");
  build.log_file = options.Get("log-file");
  build.incremental = options.Get("incremental") == "true";
  if (build.incremental) build.page = options.Get("page");
  // c.out() dereferences a pointer that starts out null, so the command's stream must be set
  // first.
  build.out = &c.out();
  return site::NewBuild(build);
}

}  // namespace quolm::cmd::handlers
