/*
 * Drives Chromium by sending JSON requests to a chromedriver process on a loopback port. The
 * constructor starts the driver, opens a session and installs a script that logs policy
 * violations; Open, Eval, Cdp and TakeProblems then work through Command on that session. session_
 * is empty when setup failed, which is what ok() reports. TakeProblems turns the driver's console
 * and network logs into lines of text, with requests_ remembering across calls which URL an id
 * belongs to. The destructor ends the session while the driver still runs, then stops the driver
 * and kills leftover browsers.
 */
#include "support/browser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "support/background.h"
#include "support/http.h"

namespace quolm::testing {

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromedriver = "/usr/bin/chromedriver";

// Runs in every document before its own scripts. A violation event is the page's only view
// of a refused script or style; logging it as an error puts it in the driver's browser log,
// which, unlike the page, survives the reloads under test.
constexpr const char* kViolationReporter =
    "document.addEventListener('securitypolicyviolation', function (e) {"
    "  console.error('qm-policy-violation: ' + e.effectiveDirective + ' refused ' +"
    "                (e.blockedURI || '(inline)') + ' in ' + e.sourceFile + ':' + e.lineNumber);"
    "}, true);";
// Must match the start of the text logged by kViolationReporter, since TakeProblems finds
// violations by it.
constexpr std::string_view kViolationTag = "qm-policy-violation: ";

// Keeps data:, blob: and browser-internal URLs out of the network report.
bool IsWebUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The ids of the processes whose command line mentions `needle`.
std::vector<pid_t> ProcessesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not processes: "self" stops the parse at its first letter, so end
    // does not point at the terminator.
    if (*end != '\0' || pid <= 0) continue;
    // Arguments in cmdline are separated by null bytes, so a needle has to lie within a single
    // argument to match. A process that has exited meanwhile reads as empty and is not found.
    std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(needle) != std::string::npos) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace

Browser::Browser() {
  if (::access(kChromium, X_OK) != 0) {
    // ADD_FAILURE marks the test as failed but does not leave the constructor; the return does,
    // with session_ still empty.
    ADD_FAILURE() << kChromium << " is missing: run scripts/bootstrap --for=test";
    return;
  }
  // Chosen here and passed on the command line, so that Command knows where to connect.
  port_ = FreeLoopbackPort();
  driver_ = PeerProcess::Start(kChromedriver,
                               {"--port=" + std::to_string(port_), "--allowed-ips=127.0.0.1"},
                               scratch_.Join("chromedriver.log"));
  if (driver_ == nullptr) return;
  // A started process may not be listening yet, and the session request below needs an open port.
  if (!WaitForPort(port_, 30000)) {
    ADD_FAILURE() << "chromedriver did not listen on port " << port_ << " within 30 s";
    return;
  }
  // Without the network-related switches a machine without network refuses Chromium's own
  // background connections, many at a time, and they slow every page.
  nlohmann::json args = {"--headless",
                         "--no-sandbox",
                         "--disable-gpu",
                         "--disable-quic",
                         "--no-first-run",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--disable-dev-shm-usage",
                         "--user-data-dir=" + scratch_.Join("profile")};
  // enableNetwork puts the Network events that TakeProblems reads into the performance log; page
  // events are not used there.
  nlohmann::json options = {{"binary", kChromium},
                            {"args", args},
                            {"perfLoggingPrefs", {{"enableNetwork", true}, {"enablePage", false}}}};
  // The "normal" strategy makes a navigation answer only after the page's load event, which Open
  // relies on. The timeouts are in milliseconds: 30 s for a load and 10 s for a script, both below
  // the 60 s that Command waits. Both log types must be requested here for TakeProblems to read
  // them.
  nlohmann::json caps = {{"capabilities",
                          {{"alwaysMatch",
                            {{"browserName", "chrome"},
                             {"pageLoadStrategy", "normal"},
                             {"timeouts", {{"pageLoad", 30000}, {"script", 10000}}},
                             {"goog:loggingPrefs", {{"browser", "ALL"}, {"performance", "ALL"}}},
                             {"goog:chromeOptions", options}}}}}};
  int status = 0;
  nlohmann::json reply = Command("POST", "/session", caps, &status);
  if (status != 200 || !reply.contains("sessionId")) {
    ADD_FAILURE() << "chromedriver opened no browser session (" << status << "): " << reply.dump();
    return;
  }
  session_ = reply["sessionId"].get<std::string>();
  // Affects only documents created afterwards, so it has to come before the first Open.
  Command("POST", "/session/" + session_ + "/goog/cdp/execute",
          {{"cmd", "Page.addScriptToEvaluateOnNewDocument"},
           {"params", {{"source", kViolationReporter}}}},
          &status);
  if (status != 200) {
    ADD_FAILURE() << "the policy violation reporter could not be installed";
    // Makes ok() false, so that a test does not go on with violations unreported.
    session_.clear();
  }
}

Browser::~Browser() {
  // Needs a running driver, hence before the reset.
  if (!session_.empty()) Command("DELETE", "/session/" + session_, nullptr);
  driver_.reset();
  // A browser that outlived its driver still holds the profile, which names it uniquely.
  for (pid_t pid : ProcessesMentioning("--user-data-dir=" + scratch_.Join("profile"))) {
    ::kill(pid, SIGKILL);
  }
}

nlohmann::json Browser::Command(const std::string& method, const std::string& path,
                                const nlohmann::json& body, int* status) {
  // A null body is sent as no bytes with a Content-Length of 0, as for DELETE.
  std::string text = body.is_null() ? "" : body.dump();
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + std::to_string(text.size());
  // Above the page load and script timeouts of the session, so that the driver answers first.
  HttpResponse r = HttpRaw(port_, head, text, 60000);
  if (status != nullptr) *status = r.status;
  // With exceptions turned off, a malformed answer comes back as a discarded value instead of
  // throwing.
  nlohmann::json reply = nlohmann::json::parse(r.body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("value")) {
    // Shaped like a WebDriver error, so callers can read "message" from either kind.
    return nlohmann::json{{"error", "no answer from chromedriver"}, {"message", r.body}};
  }
  // WebDriver wraps results and errors alike in "value"; callers get the inside and tell them
  // apart by the status.
  return reply["value"];
}

bool Browser::Open(const std::string& url) {
  int status = 0;
  nlohmann::json reply = Command("POST", "/session/" + session_ + "/url", {{"url", url}}, &status);
  if (status != 200) ADD_FAILURE() << "the browser did not open " << url << ": " << reply.dump();
  return status == 200;
}

// A script that itself returns null also gives null JSON. Only a failure writes to `error`, which
// is otherwise left as it was.
nlohmann::json Browser::Eval(const std::string& script, std::string* error) {
  int status = 0;
  nlohmann::json reply = Command("POST", "/session/" + session_ + "/execute/sync",
                                 {{"script", script}, {"args", nlohmann::json::array()}}, &status);
  if (status == 200) return reply;
  if (error != nullptr) *error = reply.value("message", reply.dump());
  return nullptr;
}

nlohmann::json Browser::Cdp(const std::string& command, const nlohmann::json& params) {
  int status = 0;
  nlohmann::json reply = Command("POST", "/session/" + session_ + "/goog/cdp/execute",
                                 {{"cmd", command}, {"params", params}}, &status);
  if (status == 200) return reply;
  ADD_FAILURE() << "the browser refused " << command << ": " << reply.dump();
  return nullptr;
}

bool Browser::WaitFor(const std::string& script, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only the JSON value true counts, not 1 or a non-empty string. A failed run gives null and is
    // simply tried again, so polling can span a reload. The script runs before the deadline is
    // checked, so even a zero timeout tries once.
    if (Eval(script) == true) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> Browser::TakeProblems() {
  std::vector<std::string> problems;
  if (session_.empty()) return problems;
  for (const auto& entry :
       Command("POST", "/session/" + session_ + "/se/log", {{"type", "browser"}})) {
    // Also passes over the two strings of the error object that Command returns when there is no
    // usable answer.
    if (!entry.is_object()) continue;
    std::string level = entry.value("level", "");
    std::string message = entry.value("message", "");
    size_t tag = message.find(kViolationTag);
    // Tested before the level, because the reporter logs through console.error and its lines would
    // otherwise be listed as plain console errors.
    if (tag != std::string::npos) {
      std::string what = message.substr(tag + kViolationTag.size());
      // The console log puts a logged string in quotes, so a message ending in app.js:12" loses
      // the final quote here.
      if (!what.empty() && what.back() == '"') what.pop_back();
      problems.push_back("policy violation: " + what);
    } else if (level == "SEVERE" || level == "WARNING") {
      problems.push_back("console " + level + ": " + message);
    }
  }
  // The network log is the one view of requests the page never saw fail: refused by the
  // policy, cut off, or answered with an error status.
  for (const auto& entry :
       Command("POST", "/session/" + session_ + "/se/log", {{"type", "performance"}})) {
    if (!entry.is_object() || !entry.contains("message")) continue;
    // The entry's message is itself JSON text, holding a DevTools event with its method and params
    // under another "message".
    nlohmann::json event =
        nlohmann::json::parse(entry["message"].get<std::string>(), nullptr, false);
    if (event.is_discarded() || !event.contains("message")) continue;
    const nlohmann::json& message = event["message"];
    std::string method = message.value("method", "");
    const nlohmann::json& params = message.value("params", nlohmann::json::object());
    std::string id = params.value("requestId", "");
    if (method == "Network.requestWillBeSent") {
      const nlohmann::json& request = params.value("request", nlohmann::json::object());
      std::string url = request.value("url", "");
      // Stored in a member because a request sent before one call may fail only before the next. A
      // redirect keeps its id, so the latest URL replaces the earlier one.
      if (IsWebUrl(url)) requests_[id] = request.value("method", "GET") + " " + url;
    } else if (method == "Network.responseReceived") {
      const nlohmann::json& response = params.value("response", nlohmann::json::object());
      int code = response.value("status", 0);
      std::string url = response.value("url", "");
      // A 404 is reported, a 304 is not. Such a request did complete, so it brings no
      // loadingFailed event for its status alone.
      if (IsWebUrl(url) && code >= 400) {
        problems.push_back("failed request: " + url + ": status " + std::to_string(code));
      }
    } else if (method == "Network.loadingFailed") {
      // loadingFailed carries only the id, so the method and URL come from the recorded request;
      // ids that were not recorded, such as those of data: URLs, are dropped.
      auto request = requests_.find(id);
      // A request cancelled by the page going away (a reload, a swapped style sheet) is
      // the page's own doing, not a failure.
      if (request == requests_.end() || params.value("canceled", false)) continue;
      std::string reason = params.value("errorText", "");
      // Present when the browser itself refused the request, for instance under the page's policy,
      // rather than the network failing.
      if (params.contains("blockedReason")) {
        reason += " (blocked: " + params["blockedReason"].get<std::string>() + ")";
      }
      problems.push_back("failed request: " + request->second + ": " + reason);
    }
  }
  return problems;
}

}  // namespace quolm::testing
