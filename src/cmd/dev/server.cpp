// The `dev server` command: serves the website's build with live reload and rebuilds it when
// its files change. Positional arguments are accepted and ignored.
#include "devserver/server.h"

#include "cli/command.h"
#include "cmd/handlers.h"

namespace quolm::cmd::handlers {

Error DevServer(Command& c) {
  const auto& options = c.options();
  devserver::ServerOptions server;
  server.config_file = options.Get("config");
  server.overrides.content_dir = options.Get("content-dir");
  server.overrides.data_dir = options.Get("data-dir");
  server.overrides.static_dir = options.Get("static-dir");
  server.overrides.theme = options.Get("theme");
  server.id = options.Get("id");
  server.interval = options.Get("interval");
  server.host = options.Get("host");
  server.port = options.Get("port");
  server.data_file = options.Get("data-file");
  server.log_file = options.Get("log-file");
  return devserver::RunServer(server, c.out());
}

}  // namespace quolm::cmd::handlers
