// A headless Chromium for end-to-end tests, driven through chromedriver's WebDriver HTTP API:
// pages opened, scripts run in them, and what went wrong in them (console, policy, network).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/process.h"

namespace quolm::testing {

class Browser {
 public:
  // Starts chromedriver on a free loopback port and opens a session in a fresh profile; on
  // failure the current test fails and ok() is false.
  Browser();
  // Ends the session, then stops chromedriver and every browser process it started.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool ok() const { return !session_.empty(); }

  // Navigates and waits for the load to finish; false (with the reason in the test's
  // failure) when the driver refuses.
  bool Open(const std::string& url);
  // The value of `script` (a function body: `return ...;`) run in the current page; null
  // JSON when it threw or the page was going away, with the reason in `error` when given.
  nlohmann::json Eval(const std::string& script, std::string* error = nullptr);
  // Sends a DevTools protocol command to the current page ("Emulation.setDeviceMetricsOverride",
  // "Browser.grantPermissions", ...) and returns its result; null JSON, with the reason in the
  // test's failure, when the browser refuses it.
  nlohmann::json Cdp(const std::string& command, const nlohmann::json& params);
  // Polls `script` every 50 ms until it returns true; false after `timeout`.
  bool WaitFor(const std::string& script, std::chrono::milliseconds timeout);

  // What the pages reported since the last call that a sound page never does: console
  // warnings and errors, Content-Security-Policy violations, and requests that failed or got
  // an answer of 400 or more. One line each, saying what and where; empty when all went well.
  std::vector<std::string> TakeProblems();

 private:
  nlohmann::json Command(const std::string& method, const std::string& path,
                         const nlohmann::json& body, int* status = nullptr);

  TempDir scratch_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> driver_;
  std::string session_;
  // Network request ids to their method and URL, so that a failure can name the request.
  std::map<std::string, std::string> requests_;
};

}  // namespace quolm::testing
