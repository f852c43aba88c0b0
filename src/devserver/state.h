// The shared state of one development server run: what the HTTP side and the rebuild loop
// both see, and the log they both write to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devserver/live_reload.h"
#include "devserver/server.h"
#include "devserver/synced_output.h"
#include "site/build.h"
#include "site/website.h"

namespace quolm::devserver {

// The rebuild loop alone touches the website, the build and the watcher; request threads
// read the output directory and the reload hub.
struct State {
  ServerOptions options;
  std::string address;  // host:port
  int port = 0;
  std::chrono::seconds interval{2};
  std::shared_ptr<site::Website> website;
  std::shared_ptr<site::Build> build;
  std::string output_dir;
  bool sweep_output = false;
  ReloadHub hub;
  SyncedBuf* log = nullptr;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool loop_done = false;
};

inline void Log(State& s, std::string_view text) { s.log->Write(text); }

}  // namespace quolm::devserver
