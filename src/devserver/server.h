// The development server: serves a website's build directory over HTTP with live reload,
// scans the website's files every interval and rebuilds it when something changed, until an
// interrupt or termination signal.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "site/website.h"

namespace quolm::devserver {

struct ServerOptions {
  std::string config_file;  // the settings file, as given
  site::WebsiteConfig overrides;
  std::string id;        // build identifier: the build directory's name below the builds directory
  std::string interval;  // seconds; unparsable, zero or negative means 2; at most a day
  std::string host;      // empty means localhost
  std::string port;
  std::string data_file;
  std::string log_file;
};

// Runs until SIGINT or SIGTERM and then returns success. Bad options and a website that
// fails to load are returned before anything is served; a server that cannot listen prints
// the error and ends the process with status 1.
base::Error RunServer(const ServerOptions& options, std::ostream& out);

}  // namespace quolm::devserver
