#include "devserver/server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "base/url.h"
#include "base/version.h"
#include "devserver/http_request.h"
#include "devserver/live_reload.h"
#include "devserver/rebuild_loop.h"
#include "devserver/state.h"
#include "devserver/static_files.h"
#include "devserver/synced_output.h"
#include "markdown/conversion_cache.h"
#include "markdown/disk_cache.h"
#include "site/build.h"
#include "site/containment.h"
#include "site/render.h"

namespace quolm::devserver {

namespace {

using base::Error;

// Every open page holds a connection for its event stream; browsers open about six more per
// page while it loads. Further connections are closed as they arrive.
constexpr unsigned kMaxConnections = 512;
// A connection that moves no byte for this long is closed: a client that stops sending its
// request, or stops reading its answer, gives its connection back.
constexpr unsigned kConnectionTimeoutSeconds = 10;
// Each connection's memory pool, which the request line and header fields must fit in: a
// request with more or longer header fields is refused (431) before it can grow memory.
constexpr size_t kConnectionMemory = 64 * 1024;
// How long an idle event stream waits before sending a comment; a stream whose page is gone
// is noticed when that write fails.
constexpr std::chrono::seconds kStreamHeartbeat(15);
// HTML up to this size gets the reload script's tag; larger pages are sent as they are, from
// the file.
constexpr int64_t kMaxInjectedHtml = int64_t{8} << 20;
// Polling threads, each with its own epoll set and share of the connections: one per core,
// up to four. On two cores one thread served a 1 MB file about 1,000 times a second, two
// about 1,600 (the old pool of 64 request threads, reading from memory, about 3,500).
unsigned PollingThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// How long a signal waits for an idle rebuild loop to end before the process ends anyway.
constexpr std::chrono::milliseconds kStopGrace(200);

// The open event streams. A stream with nothing to send suspends its connection, so it holds
// no thread and no polling; a rebuild, the heartbeat and the server's end resume them all.
class EventStreams {
 public:
  explicit EventStreams(const ReloadHub& hub) : hub_(hub) {}

  // The response for a new stream on `connection`.
  MHD_Response* Open(MHD_Connection* connection) {
    auto* stream = new Stream{this, connection};
    {
      std::lock_guard lock(mu_);
      streams_.insert(stream);
    }
    MHD_Response* r =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Read, stream, &Free);
    if (r == nullptr) Free(stream);
    return r;
  }

  // Wakes the streams after each rebuild and every heartbeat, until the hub closes; then
  // every stream ends.
  void Run() {
    uint64_t seen = hub_.Current().generation;
    for (;;) {
      seen = hub_.Wait(seen, kStreamHeartbeat).generation;
      bool closed = hub_.closed();
      std::vector<MHD_Connection*> wake;
      {
        std::lock_guard lock(mu_);
        closing_ = closed;
        for (Stream* s : streams_) {
          s->woken = true;
          if (s->suspended) {
            s->suspended = false;
            wake.push_back(s->connection);
          }
        }
      }
      // A suspended connection stays as it is until resumed here, so it is still there.
      for (MHD_Connection* c : wake) MHD_resume_connection(c);
      if (closed) return;
    }
  }

 private:
  struct Stream {
    EventStreams* owner;
    MHD_Connection* connection;
    bool suspended = false;
    bool woken = false;
    bool started = false;
    uint64_t sent = 0;
    std::string pending;
    size_t offset = 0;
  };

  static ssize_t Read(void* cls, uint64_t, char* buf, size_t max) {
    auto* s = static_cast<Stream*>(cls);
    EventStreams& self = *s->owner;
    std::lock_guard lock(self.mu_);
    if (s->offset == s->pending.size()) {
      if (self.closing_) return MHD_CONTENT_READER_END_OF_STREAM;
      ReloadEvent e = self.hub_.Current();
      if (!s->started || e.generation != s->sent) {
        s->pending = FormatEvent(e);
        s->sent = e.generation;
        s->started = true;
      } else if (s->woken) {
        s->pending = ": keep-alive\n\n";
      } else {
        // Suspended under the lock, so a wake-up can only come after it.
        s->suspended = true;
        MHD_suspend_connection(s->connection);
        return 0;
      }
      s->woken = false;
      s->offset = 0;
    }
    size_t n = std::min(max, s->pending.size() - s->offset);
    std::memcpy(buf, s->pending.data() + s->offset, n);
    s->offset += n;
    return static_cast<ssize_t>(n);
  }

  static void Free(void* cls) {
    auto* s = static_cast<Stream*>(cls);
    {
      std::lock_guard lock(s->owner->mu_);
      s->owner->streams_.erase(s);
    }
    delete s;
  }

  const ReloadHub& hub_;
  std::mutex mu_;
  std::set<Stream*> streams_;
  bool closing_ = false;
};

// One request while it is handled: its target exactly as received.
struct Request {
  std::string target;
  bool started = false;
  bool answered = false;
};

struct Server {
  State& state;
  EventStreams streams;
  std::vector<std::string> hosts;
};

std::string RemoteAddress(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "";
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  const sockaddr* addr = info->client_addr;
  socklen_t len = addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(addr, len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + port;
}

const char* Header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

MHD_Response* FromString(std::string text) {
  auto* body = new std::string(std::move(text));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
  if (r == nullptr) delete body;
  return r;
}

MHD_Result Send(MHD_Connection* c, unsigned status, MHD_Response* r) {
  if (r == nullptr) return MHD_NO;
  MHD_Result result = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return result;
}

MHD_Result SendText(MHD_Connection* c, unsigned status, std::string text) {
  MHD_Response* r = FromString(std::move(text));
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
  MHD_add_response_header(r, "Cache-Control", "no-cache");
  return Send(c, status, r);
}

// Answers a static response: a range of it when asked for one, the reload script's tag in
// HTML that is small enough, and the content from the open file otherwise.
MHD_Result SendStatic(MHD_Connection* c, StaticResponse r, uint64_t generation, bool get) {
  if (!r.location.empty()) {
    MHD_Response* resp = FromString("");
    if (resp == nullptr) return MHD_NO;
    MHD_add_response_header(resp, "Location", r.location.c_str());
    MHD_add_response_header(resp, "Content-Type", r.content_type.c_str());
    MHD_add_response_header(resp, "Cache-Control", "no-cache");
    return Send(c, static_cast<unsigned>(r.status), resp);
  }
  bool in_memory = !r.HasFile();
  if (r.IsHtml() && (r.status == 200 || r.status == 404) &&
      (in_memory || r.size <= kMaxInjectedHtml)) {
    if (!in_memory) {
      auto html = ReadPrefix(r.file.get(), r.size);
      if (!html.ok()) return SendText(c, 403, "403 forbidden\n");
      r.body = std::move(*html);
      r.file = FileDescriptor();
      in_memory = true;
    }
    r.body = InjectReloadScript(r.body, generation);
  }
  int64_t size = in_memory ? static_cast<int64_t>(r.body.size()) : r.size;
  RangeRequest range;
  // Ranges are defined for GET alone; a validator in If-Range can never match, since these
  // answers carry none, so it asks for the whole file.
  if (get && r.status == 200 && Header(c, "If-Range") == nullptr) {
    if (const char* value = Header(c, "Range")) range = ParseRange(value, size);
  }
  if (range.kind == RangeRequest::kUnsatisfiable) {
    MHD_Response* resp = FromString("416 range not satisfiable\n");
    if (resp == nullptr) return MHD_NO;
    MHD_add_response_header(resp, "Content-Type", "text/plain; charset=utf-8");
    MHD_add_response_header(resp, "Content-Range", ContentRange(range, size).c_str());
    return Send(c, 416, resp);
  }
  int64_t start = 0;
  int64_t length = size;
  if (range.kind == RangeRequest::kPartial) {
    start = range.start;
    length = range.length;
  }
  MHD_Response* resp = nullptr;
  if (in_memory) {
    resp = FromString(r.body.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
  } else if (length == 0) {
    resp = FromString("");
  } else {
    resp = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(length), r.file.get(),
                                                   static_cast<uint64_t>(start));
    if (resp != nullptr) r.file.release();  // the response closes it
  }
  if (resp == nullptr) return MHD_NO;
  MHD_add_response_header(resp, "Content-Type", r.content_type.c_str());
  MHD_add_response_header(resp, "Cache-Control", "no-cache");
  unsigned status = static_cast<unsigned>(r.status);
  if (r.status == 200) MHD_add_response_header(resp, "Accept-Ranges", "bytes");
  if (range.kind == RangeRequest::kPartial) {
    MHD_add_response_header(resp, "Content-Range", ContentRange(range, size).c_str());
    status = 206;
  }
  return Send(c, status, resp);
}

MHD_Result Handle(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                  const char*, size_t* upload_size, void** req_cls) {
  auto& server = *static_cast<Server*>(cls);
  State& s = server.state;
  auto* request = static_cast<Request*>(*req_cls);
  if (request == nullptr) return MHD_NO;
  if (request->answered || *upload_size != 0) {
    // A request body is read and dropped.
    *upload_size = 0;
    return MHD_YES;
  }
  std::string_view target = request->target;
  std::string_view raw_path = target.substr(0, target.find_first_of("?#"));
  std::string_view m = method;
  bool get = m == "GET";
  if (!request->started) {
    request->started = true;
    auto decoded = base::PathUnescape(raw_path);
    Log(s, RequestLogLine(m, decoded.ok() ? *decoded : std::string(raw_path), RemoteAddress(c)));
    // Refusals go out at once, and the connection closes after them.
    const char* host = Header(c, "Host");
    if (host == nullptr || !HostAllowed(host, server.hosts)) {
      request->answered = true;
      return SendText(c, 403, "403 forbidden: unknown host name\n");
    }
    if (!get && m != "HEAD") {
      request->answered = true;
      MHD_Response* r = FromString("405 method not allowed\n");
      if (r == nullptr) return MHD_NO;
      MHD_add_response_header(r, "Allow", "GET, HEAD");
      MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
      return Send(c, 405, r);
    }
    // Answers are queued once the request has been read whole, which keeps the connection
    // open for the next request.
    return MHD_YES;
  }
  request->answered = true;
  if (raw_path == kEventsPath) {
    MHD_Response* r = server.streams.Open(c);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    return Send(c, 200, r);
  }
  if (raw_path == kScriptPath) {
    MHD_Response* r = MHD_create_response_from_buffer(
        ReloadScript().size(), const_cast<char*>(ReloadScript().data()), MHD_RESPMEM_PERSISTENT);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/javascript; charset=utf-8");
    MHD_add_response_header(r, "Cache-Control", "no-cache");
    return Send(c, 200, r);
  }
  // The generation is read before the file, so a rebuild finishing in between makes the
  // page reload once more rather than miss the change.
  uint64_t generation = s.hub.Current().generation;
  return SendStatic(c, ServeStatic(s.output_dir, target), generation, get);
}

void* StartRequest(void*, const char* uri, MHD_Connection*) { return new Request{uri}; }

void EndRequest(void*, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
  delete static_cast<Request*>(*req_cls);
  *req_cls = nullptr;
}

std::string Lowered(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

// A listening socket on `host`:`port` (0 picks a free port), IPv4 first when the name has
// both, as one socket serves one address.
base::Result<int> Listen(const std::string& host, int port, const std::string& address) {
  auto fail = [&](const std::string& reason) {
    return Error::New("listen tcp " + address + ": " + Lowered(reason));
  };
  if (port < 0 || port > 65535) return fail("invalid port");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int err = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); err != 0) {
    return fail(gai_strerror(err));
  }
  std::vector<addrinfo*> candidates;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) candidates.push_back(a);
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](addrinfo* a) { return a->ai_family == AF_INET; });
  int last_error = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* a : candidates) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // Address reuse lets a restarted server take its port at once, while a port another
    // program listens on is refused. Port sharing would let two servers split one site.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) break;
    last_error = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return fail(std::strerror(last_error));
  return fd;
}

// The port a listening socket was given.
int BoundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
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
  if (auto url = base::Url::Parse("http://" + s.address + "/"); !url.ok()) {
    return Error::New("invalid server URL: " + url.error().message());
  }
  auto interval = base::ParseInt(options.interval);
  // Longer than a day is a day: the timer arithmetic must not overflow.
  if (interval && *interval > 0)
    s.interval = std::chrono::seconds(std::min<int64_t>(*interval, 86400));
  // The identifier, the settings and the artifact paths are checked before anything is
  // served, as `build` checks them; the first rebuild uses this load of the website.
  site::BuildOptions build;
  build.config_file = options.config_file;
  build.id = options.id;
  build.overrides = s.options.overrides;
  build.data_file = options.data_file;
  build.log_file = options.log_file;
  auto made = site::NewBuild(build);
  if (!made.ok()) return made.error();
  s.build = *made;
  s.website = s.build->website;

  // Bound before anything is printed: a port in use fails here, and port 0 becomes the port
  // the system picked, which the build's links and the listening line then show.
  auto listener = Listen(s.options.host, s.port, s.address);
  if (!listener.ok()) return listener.error();
  s.port = BoundPort(*listener);
  s.address = s.options.host + ":" + std::to_string(s.port);
  auto url = base::Url::Parse("http://" + s.address + "/");
  if (!url.ok()) {
    close(*listener);
    return Error::New("invalid server URL: " + url.error().message());
  }

  site::InstallBuiltins();
  // Unchanged Markdown is converted once for the whole run, however often the site rebuilds,
  // and the conversions kept on disk by earlier builds and runs serve the first build.
  auto disk_cache = std::make_shared<markdown::DiskConversionCache>(
      s.website->BuildsDirPath(),
      markdown::DiskCacheOptions{.program = std::string(base::kLibraryVersion)});
  markdown::SetConversionCache(std::make_shared<markdown::TieredConversionCache>(
      std::make_shared<markdown::MemoryConversionCache>(), disk_cache));
  s.build->config.base_url = url->String();
  s.build->include_drafts = true;
  s.build->memo = std::make_shared<site::OutputMemo>();
  s.output_dir = s.build->uri->path;
  // A valid identifier is one path element below the builds directory: the build directory
  // is the server's own, and files it did not write there may be removed.
  s.sweep_output = true;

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

  Server server{s, EventStreams(s.hub), AllowedHosts(s.options.host, s.port)};
  Log(s, "Listening on " + s.address + "...\n");
  // A client that goes away while a file is sent must not end the process: the HTTP thread
  // starts with SIGPIPE blocked, and only that thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, &Handle, &server, MHD_OPTION_LISTEN_SOCKET, *listener, MHD_OPTION_CONNECTION_LIMIT,
      kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_THREAD_POOL_SIZE,
      PollingThreads(), MHD_OPTION_URI_LOG_CALLBACK, &StartRequest, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &EndRequest, nullptr, MHD_OPTION_END);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  if (daemon == nullptr) {
    close(*listener);
    return Error::New("listen tcp " + s.address + ": the HTTP server did not start");
  }
  std::thread notifier([&] { server.streams.Run(); });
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
  bool idle;
  {
    std::unique_lock lock(s.mu);
    idle = s.cv.wait_for(lock, kStopGrace, [&] { return s.loop_done; });
  }
  if (!idle) {
    // A rebuild is running: the server ends now and leaves the build as far as it got, as
    // a failed build does. The loop's own closing line may already be out.
    log.CloseWith("Shutting down...\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  loop.join();
  notifier.join();
  // Every stream has been woken to end; none is suspended when the daemon stops.
  MHD_stop_daemon(daemon);
  // Keeping the cache bounded only saves disk space: a failure is no failure of the server.
  (void)disk_cache->Prune();
  out.flush();
  return Error();
}

}  // namespace quolm::devserver
