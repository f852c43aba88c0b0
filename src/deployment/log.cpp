/*
 * Keeps a deployment's log as shared state carried inside the context. Beginning a deployment
 * opens the log file if the context has a root, builds a writer that copies text to the output and
 * the file, and stores both in a child context. The line-writing functions look that state up
 * again from the context they are given, and go quiet once the finish function has marked it
 * inactive. A nested deployment finds the active state and reuses it. URL redaction stands apart
 * and works on text alone.
 */
#include "deployment/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>

#include "base/path.h"
#include "base/text.h"
#include "base/url.h"
#include "deployment/provider.h"

namespace quolm::deployment {

using base::Error;

namespace {

constexpr std::string_view kLogKey = "quolm.deployment.log";
constexpr std::string_view kRootKey = "quolm.deployment.root";
constexpr std::string_view kProviderNameKey = "quolm.deployment.provider_name";
constexpr std::string_view kBuildIDKey = "quolmproviders.build_id";

// Writes each whole write, under one mutex, first to the output and then to the log file.
class SyncTeeBuf : public std::streambuf {
 public:
  // `out` is borrowed and must outlive the buffer; `fd` is closed by CloseFile, and -1 means there
  // is no file. No put area is set up, so characters are not held back here.
  SyncTeeBuf(std::ostream* out, int fd) : out_(out), fd_(fd) {}

  // Setting fd_ to -1 makes a second call harmless and lets later writes go to the output alone.
  void CloseFile() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    out_->rdbuf()->sputn(s, n);
    out_->rdbuf()->pubsync();
    // write() may take part of the data: if 60 of 100 bytes go out, the next round starts at
    // offset 60 with 40 left. An interrupted call is retried; another error gives up on the file
    // for this write, after the output has already received it.
    for (std::streamsize done = 0; fd_ >= 0 && done < n;) {
      ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    return n;
  }
  // An eof argument carries no character, so it only reports success; a real one goes through
  // xsputn and takes the lock there.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mu_;
  std::ostream* out_;
  int fd_;
};

// Owned jointly by the contexts that carry it and the finish function. `writer` points into `buf`,
// so it is declared after it and destroyed first.
struct LogState {
  std::string environment;
  std::atomic<bool> active{true};
  std::unique_ptr<SyncTeeBuf> buf;
  std::unique_ptr<std::ostream> writer;
};

// Gives null when there is no log, or when it has finished even though the context still holds it.
// The returned pointer keeps the writer alive while the caller uses it.
std::shared_ptr<LogState> ActiveLog(const Context& ctx) {
  const std::any* v = ctx.Value(kLogKey);
  if (v == nullptr) return nullptr;
  auto state = std::any_cast<std::shared_ptr<LogState>>(*v);
  if (!state || !state->active.load()) return nullptr;
  return state;
}

// The stored value must be exactly a std::string, as WithText stores it; any_cast throws on
// another type.
std::optional<std::string> TextValue(const Context& ctx, std::string_view key) {
  const std::any* v = ctx.Value(key);
  if (v == nullptr) return std::nullopt;
  return std::any_cast<std::string>(*v);
}

Context WithText(const Context& ctx, std::string_view key, std::string_view value) {
  if (value.empty()) return ctx;
  return ctx.WithValue(std::string(key), std::string(value));
}

// One sputn call becomes one locked write in SyncTeeBuf, so lines from parallel providers do not
// mix. Formatting with << could split a line into several writes.
void WriteWhole(std::ostream& w, const std::string& line) {
  w.rdbuf()->sputn(line.data(), static_cast<std::streamsize>(line.size()));
}

// "20250314T093015.123456789Z.log" for the current UTC time.
std::string LogFileName() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::gmtime_r(&ts.tv_sec, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2 and prints as
  // 202503. Padding each field to a fixed width makes names sort by time.
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%09ldZ.log", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec);
  return buf;
}

// The log file below `.deployment/logs` of the root, created exclusively.
base::Result<int> OpenLogFile(const std::string& root) {
  std::string abs = root;
  if (!base::IsAbsPath(abs)) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return base::PathError("getwd", ".", errno);
    abs = base::JoinPath(cwd, root);
  }
  std::string dir = base::JoinPath(abs, ".deployment", "logs");
  if (Error err = base::MkdirAll(dir, 0755)) return err;
  std::string path = base::JoinPath(dir, LogFileName());
  // O_EXCL makes an existing file of the same name an error instead of writing into it. O_CLOEXEC
  // keeps the descriptor out of programs this process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return base::PathError("open", path, errno);
  return fd;
}

// With a null provider the kind is empty, so a context name of "main" gives "[provider//main]".
std::string Prefix(const Context& ctx, const Provider* provider) {
  std::string kind = provider != nullptr ? provider->DisplayName() : "";
  return "[provider/" + kind + "/" + ProviderName(ctx, provider) + "]";
}

}  // namespace

Context WithDeploymentRoot(const Context& ctx, std::string_view root) {
  return WithText(ctx, kRootKey, root);
}
Context WithProviderName(const Context& ctx, std::string_view name) {
  return WithText(ctx, kProviderNameKey, name);
}
Context WithBuildID(const Context& ctx, std::string_view build_id) {
  return WithText(ctx, kBuildIDKey, build_id);
}
std::optional<std::string> DeploymentRoot(const Context& ctx) { return TextValue(ctx, kRootKey); }
std::optional<std::string> BuildID(const Context& ctx) { return TextValue(ctx, kBuildIDKey); }

std::string ProviderName(const Context& ctx, const Provider* provider) {
  if (auto name = TextValue(ctx, kProviderNameKey); name && !name->empty()) return *name;
  return provider != nullptr ? provider->kind : "";
}

bool HasActiveLog(const Context& ctx) { return ActiveLog(ctx) != nullptr; }

// When a log is already active, the caller gets the same context and writer and a finish that does
// nothing, so the outer deployment alone writes the end line and closes the file.
DeploymentLog BeginDeployment(const Context& ctx, std::string_view environment,
                              std::ostream* writer) {
  if (auto state = ActiveLog(ctx)) {
    return {ctx, state->writer.get(), [](const Error&) {}};
  }
  std::ostream* out = writer != nullptr ? writer : &std::cout;
  // Stays -1 without a root or when opening fails; the failure is reported on the output and the
  // deployment goes on without a file.
  int fd = -1;
  if (auto root = DeploymentRoot(ctx)) {
    auto opened = OpenLogFile(*root);
    if (opened.ok()) {
      fd = *opened;
    } else {
      WriteWhole(*out, "[deployment] log file failed: " + opened.error().message() + "\n");
    }
  }
  auto state = std::make_shared<LogState>();
  state->environment = std::string(environment);
  state->buf = std::make_unique<SyncTeeBuf>(out, fd);
  state->writer = std::make_unique<std::ostream>(state->buf.get());
  // Holds the state by shared pointer and writes to its writer directly, so it still works after
  // `active` is cleared.
  auto line = [state](std::string_view what) {
    std::string text = state->environment.empty()
                           ? "[deployment] " + std::string(what) + "\n"
                           : "[deployment] environment " + base::Quote(state->environment) + " " +
                                 std::string(what) + "\n";
    WriteWhole(*state->writer, text);
  };
  line("starting");
  Context child = ctx.WithValue(std::string(kLogKey), state);
  auto finish = [state, line](const Error& err) {
    // The exchange lets just the first call through, even if copies of the function run at once,
    // so there is one end line.
    if (!state->active.exchange(false)) return;
    line(err ? "failed" : "completed");
    state->buf->CloseFile();
  };
  return {child, state->writer.get(), finish};
}

void LogProvider(std::ostream*, const Context& ctx, const Provider* provider,
                 std::string_view resource, std::string_view name, std::string_view state) {
  auto log = ActiveLog(ctx);
  if (log == nullptr) return;
  WriteWhole(*log->writer, Prefix(ctx, provider) + " " + std::string(resource) + " " +
                               base::Quote(name) + " " + std::string(state) + "\n");
}

void LogFile(std::ostream* writer, const Context& ctx, const Provider* provider, const File& file,
             std::string_view state) {
  LogProvider(writer, ctx, provider, "file", file.RelPath(), state);
}

void LogResource(std::ostream*, const Context& ctx, const Provider* provider,
                 std::string_view destination, std::string_view mimetype, std::string_view state) {
  auto log = ActiveLog(ctx);
  if (log == nullptr) return;
  WriteWhole(*log->writer, Prefix(ctx, provider) + " resource " + base::Quote(destination) +
                               " type " + base::Quote(mimetype) + " " + std::string(state) + "\n");
}

// Three cases: text without "://" is treated as scp-like, a URL that parses is redacted by the
// parser, and the rest is searched by hand. For example "bob:p@ss@host:repo/x" is cut at its first
// "/", the last "@" before that is the one ahead of "host", and the result is
// "bob:xxxxx@host:repo/x".
std::string RedactURL(std::string_view url) {
  if (url.find("://") == std::string_view::npos) {
    // The scp-like form "user:password@host:path", which reads as a URL of the scheme "user".
    // The user information ends at the last "@" before any "/", since a password may hold "@".
    size_t at = url.substr(0, url.find('/')).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    size_t colon = url.substr(0, at).find(':');
    // "git@host:path" ends here: its colon comes after the "@", so there is no password.
    if (colon == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
  }
  auto parsed = base::Url::Parse(url);
  if (parsed.ok()) return parsed->Redacted();
  // Text that is not a URL may still carry "scheme://user:password@": hide the password.
  std::string text(url);
  size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  size_t at = text.find('@', scheme + 3);
  size_t slash = text.find('/', scheme + 3);
  // An "@" after the first slash belongs to the path, not to user information.
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return text;
  size_t colon = text.find(':', scheme + 3);
  // A colon beyond the "@" introduces a port, not a password.
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "xxxxx" + text.substr(at);
}

}  // namespace quolm::deployment
