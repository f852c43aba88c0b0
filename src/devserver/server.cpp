#include "devserver/server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "base/url.h"
#include "devserver/live_reload.h"
#include "devserver/rebuild_loop.h"
#include "devserver/state.h"
#include "devserver/static_files.h"
#include "devserver/synced_output.h"
#include "site/build.h"
#include "site/context.h"
#include "templates/quolmmark/conversion_cache.h"
#include "templates/quolmmark/disk_cache.h"

namespace quolm::devserver {

namespace {

using base::Error;

// Request threads: every open page holds one for its event stream, so the pool is larger
// than the machine's core count suggests.
constexpr size_t kRequestThreads = 64;
// More header fields than any browser sends: refused.
constexpr size_t kMaxHeaders = 256;
// How long an idle event stream waits before sending a comment that keeps it open.
constexpr std::chrono::seconds kStreamHeartbeat(15);

std::string RemoteAddress(const httplib::Request& req) {
  std::string host = req.remote_addr;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(req.remote_port);
}

void StreamEvents(State& s, const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [&s, sent = uint64_t{0}, first = true](size_t, httplib::DataSink& sink) mutable {
        if (s.hub.closed()) return false;
        ReloadEvent e = first ? s.hub.Current() : s.hub.Wait(sent, kStreamHeartbeat);
        if (s.hub.closed()) return false;
        std::string text;
        if (first || e.generation != sent) {
          text = FormatEvent(e);
          sent = e.generation;
          first = false;
        } else {
          text = ": keep-alive\n\n";
        }
        return sink.write(text.data(), text.size());
      });
}

void ServeFile(State& s, const httplib::Request& req, httplib::Response& res) {
  if (req.path == kEventsPath) return StreamEvents(s, req, res);
  // The generation is read before the file, so a rebuild finishing in between makes the
  // page reload once more rather than miss the change.
  uint64_t generation = s.hub.Current().generation;
  StaticResponse r = ServeStatic(s.output_dir, req.target);
  res.status = r.status;
  res.set_header("Cache-Control", "no-cache");
  if (!r.location.empty()) {
    res.set_header("Location", r.location);
    return;
  }
  std::shared_ptr<const std::string> body =
      r.status == 200 && r.IsHtml()
          ? std::make_shared<const std::string>(InjectReloadScript(r.Body(), generation))
      : r.file ? r.file
               : std::make_shared<const std::string>(std::move(r.body));
  // The body is shared, not copied: a large cached asset goes out straight from the cache.
  res.set_content_provider(body->size(), r.content_type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

// The HTTP task. Listening failures end the whole process.
void Serve(State& s, httplib::Server& server) {
  Log(s, "Listening on " + s.address + "...\n");
  errno = 0;
  bool bound = s.port >= 0 && s.port <= 65535 && server.bind_to_port(s.options.host, s.port);
  if (!bound) {
    int err = errno;
    std::string reason = s.port < 0 || s.port > 65535 ? "invalid port"
                         : err != 0                   ? std::strerror(err)
                                                      : "cannot listen";
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
    Log(s, "listen tcp " + s.address + ": " + reason + "\n");
    std::fflush(stdout);
    std::_Exit(1);
  }
  if (!server.listen_after_bind()) {
    std::unique_lock lock(s.mu);
    if (s.stopping) return;
    lock.unlock();
    Log(s, "listen tcp " + s.address + ": the server stopped listening\n");
    std::_Exit(1);
  }
}

void SetUpServer(State& s, httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  server.set_tcp_nodelay(true);
  // Address reuse lets a restarted server take its port at once, while a port another program
  // listens on is refused. Port sharing would let two servers split one site's requests.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.set_keep_alive_timeout(2);
  // A browser reuses one connection for a page and its assets; the library's default of five
  // requests per connection made every fifth request pay for a new connection.
  server.set_keep_alive_max_count(1000);
  server.set_payload_max_length(1 << 20);
  server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    std::string method = req.method;
    if (method.size() < 5) method.append(5 - method.size(), ' ');
    Log(s, method + " " + req.path + " (" + RemoteAddress(req) + ")\n");
    if (req.headers.size() > kMaxHeaders) {
      res.status = 431;
      res.set_content("431 request header fields too large\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(".*",
             [&s](const httplib::Request& req, httplib::Response& res) { ServeFile(s, req, res); });
  auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("405 method not allowed\n", "text/plain; charset=utf-8");
  };
  server.Post(".*", not_allowed);
  server.Put(".*", not_allowed);
  server.Delete(".*", not_allowed);
  server.Patch(".*", not_allowed);
  server.Options(".*", not_allowed);
}

// A single path element below the builds directory: only then is the build directory the
// server's own, and files it did not write there may be removed.
bool OwnBuildDirectory(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

}  // namespace

Error RunServer(const ServerOptions& options, std::ostream& out) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.options = options;
  // The server stays on this machine unless the user names another host.
  if (s.options.host.empty()) s.options.host = "localhost";
  auto port = base::ParseInt(options.port);
  if (!port) return Error::New("invalid port: " + options.port);
  s.port = static_cast<int>(*port);
  if (*port < INT32_MIN || *port > INT32_MAX) s.port = -1;
  s.address = s.options.host + ":" + std::to_string(*port);
  auto url = base::Url::Parse("http://" + s.address + "/");
  if (!url.ok()) return Error::New("invalid server URL: " + url.error().message());
  auto interval = base::ParseInt(options.interval);
  // Longer than a day is a day: the timer arithmetic must not overflow.
  if (interval && *interval > 0)
    s.interval = std::chrono::seconds(std::min<int64_t>(*interval, 86400));

  s.website = std::make_shared<site::Website>();
  s.website->uri = base::Url();
  s.website->uri->path = options.config_file;
  if (Error err = s.website->Load(false, &s.options.overrides, &out)) return err;

  site::InstallBuiltins();
  // Unchanged Markdown is converted once for the whole run, however often the site rebuilds,
  // and the conversions kept on disk by earlier builds and runs serve the first build.
  auto disk_cache = std::make_shared<templates::quolmmark::DiskConversionCache>(
      s.website->BuildsDirPath(),
      templates::quolmmark::DiskCacheOptions{.program = std::string(site::kVersion)});
  templates::quolmmark::SetConversionCache(
      std::make_shared<templates::quolmmark::TieredConversionCache>(
          std::make_shared<templates::quolmmark::MemoryConversionCache>(), disk_cache));
  s.build = std::make_shared<site::Build>();
  s.build->id = options.id;
  s.build->uri = base::Url();
  s.build->uri->path = base::JoinPath(s.website->BuildsDirPath(), options.id);
  s.build->website = s.website;
  s.build->config.website = s.options.overrides;
  s.build->config.base_url = url->String();
  s.build->config.data_file = options.data_file;
  s.build->config.log_file = options.log_file;
  s.build->config.verbose = true;
  s.build->include_drafts = true;
  s.build->memo = std::make_shared<site::OutputMemo>();
  s.output_dir = s.build->uri->path;
  s.sweep_output = OwnBuildDirectory(options.id);

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SyncedBuf log(out);
  std::ostream log_stream(&log);
  s.log = &log;
  s.build->out = &log_stream;

  httplib::Server server;
  SetUpServer(s, server);
  std::thread http([&] { Serve(s, server); });
  std::thread loop([&] { RebuildLoop(s, log_stream); });

  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  s.hub.Close();
  // A rebuild in progress finishes first; a second signal does not wait for it.
  for (;;) {
    {
      std::unique_lock lock(s.mu);
      if (s.cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.loop_done; })) break;
    }
    timespec poll{0, 0};
    if (sigtimedwait(&signals, nullptr, &poll) > 0) {
      Log(s, "Shutting down...\n");
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
  loop.join();
  // Keeping the cache bounded only saves disk space: a failure is no failure of the server.
  (void)disk_cache->Prune();
  // A stop before the server runs would be lost, and the listening thread would never end.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server.stop();
  http.join();
  out.flush();
  return Error();
}

}  // namespace quolm::devserver
