/*
 * Runs an S3 test server as a node child process and asks it what it has stored and been sent. The
 * constructor starts the server and blocks until it announces its port, which Endpoint and the
 * queries depend on. List runs a separate client script with the same keys and region, while
 * Requests fetches the server's own record over HTTP. Both start a new process on each call and
 * report trouble as a non-fatal test failure.
 */
#include "support/s3_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quolm::testing {
namespace {

std::string NodeModules() { return std::string(QUOLM_SOURCE_DIR) + "/.deps/npm/node_modules"; }
std::string Script(const std::string& name) {
  return std::string(QUOLM_SOURCE_DIR) + "/tests/support/" + name;
}

}  // namespace

S3Peer::S3Peer(S3PeerOptions options) : options_(std::move(options)) {
  std::vector<std::string> args = {"node",         Script("s3_peer.js"), "--dir",
                                   dir_.path(),    "--access-key",       options_.access_key,
                                   "--secret-key", options_.secret_key};
  for (const std::string& b : options_.buckets) {
    args.push_back("--bucket");
    args.push_back(b);
  }
  // Options left empty are not passed at all, so the script's own handling of a missing flag
  // applies.
  if (!options_.region.empty()) args.insert(args.end(), {"--region", options_.region});
  if (!options_.drop_put.empty()) args.insert(args.end(), {"--drop-put", options_.drop_put});
  if (!options_.fail_put.empty()) args.insert(args.end(), {"--fail-put", options_.fail_put});

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Built before the fork and kept in a named string, because putenv stores the pointer instead of
  // a copy. Only the child calls putenv, so the test's own environment stays unchanged.
  std::string node_path = "NODE_PATH=" + NodeModules();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    putenv(node_path.data());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("node", argv.data());
    _exit(127);
  }
  close(out[1]);
  // Wait for "listening PORT" (node and the store take a moment on a busy machine).
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A read may return part of the line, so pieces are collected until a newline. The short poll
  // lets the loop check its deadline, and a server that exits early ends it through end of file.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // "listening " is 10 characters long, so "listening 9000" gives port 9000. Any other output
  // leaves the port unset and is shown in the failure message.
  if (line.rfind("listening ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
  if (port_ <= 0) {
    ADD_FAILURE() << "the S3 test server did not start (is node installed and scripts/bootstrap "
                     "--for=test run?); output: "
                  << line;
  }
}

S3Peer::~S3Peer() {
  if (pid_ > 0) {
    // Waiting here, before the members are destroyed, ensures the server has stopped using dir_ by
    // the time it goes away.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string S3Peer::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<S3Object> S3Peer::List(const std::string& bucket) const {
  ProcessOptions options;
  options.env["NODE_PATH"] = NodeModules();
  std::vector<std::string> args = {
      Script("s3_client.js"), "--endpoint",        Endpoint(),     "--bucket",         bucket,
      "--access-key",         options_.access_key, "--secret-key", options_.secret_key};
  if (!options_.region.empty()) args.insert(args.end(), {"--region", options_.region});
  // RunProcess does not search PATH, so env is used to find node.
  ProcessResult r = RunProcess(
      "/usr/bin/env",
      [&] {
        std::vector<std::string> a = {"node"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
      }(),
      options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<S3Object> objects;
  // Output of a failed run may not be JSON, and parsing it would throw.
  if (r.exit_code != 0) return objects;
  for (const auto& o : nlohmann::json::parse(r.out)) {
    // The fields are filled by position, so this order must match the members of S3Object.
    objects.push_back(
        {o["key"], o["etag"], o["size"], o["content_type"], o["cache_control"], o["body_sha256"]});
  }
  return objects;
}

std::vector<S3Request> S3Peer::Requests() const {
  ProcessResult r =
      RunProcess("/usr/bin/env", {"curl", "-sf", Endpoint() + "/__peer/requests"}, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<S3Request> requests;
  size_t start = 0;
  // The record holds one JSON object per line. Blank lines are skipped, and a last line without a
  // newline still counts because end falls back to the size of the output.
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) {
      auto o = nlohmann::json::parse(r.out.substr(start, end - start));
      requests.push_back({o["method"], o["bucket"], o["key"]});
    }
    start = end + 1;
  }
  return requests;
}

}  // namespace quolm::testing
