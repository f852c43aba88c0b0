// Live reload: the server counts finished rebuilds, streams the count to every open page as
// server-sent events, and a small script added to HTML responses reloads the page (or only
// its style sheets) when the count moves past the one the page was served with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::devserver {

// The URL path of the event stream.
inline constexpr std::string_view kEventsPath = "/__quolm/events";

// What the last rebuild changed, so that a page can avoid a full reload for style sheets.
enum class ChangeKind { kPages, kStyles, kFailed };

struct ReloadEvent {
  uint64_t generation = 0;
  ChangeKind kind = ChangeKind::kPages;
  std::string message;                // the error text of a failed rebuild
  std::vector<std::string> warnings;  // what the rebuild warned about, one text each
};

class ReloadHub {
 public:
  // A rebuild finished: wakes every stream.
  void Publish(ChangeKind kind, std::string message = "", std::vector<std::string> warnings = {});
  ReloadEvent Current() const;
  // Waits until the generation differs from `seen`, or `timeout` passes, or Close; returns
  // the current event either way.
  ReloadEvent Wait(uint64_t seen, std::chrono::milliseconds timeout) const;
  // Ends every wait at once (the server is going away).
  void Close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  ReloadEvent current_;
  bool closed_ = false;
};

// The server-sent event for `e`: "event: reload|css|failed", "data: <generation> <message>".
std::string FormatEvent(const ReloadEvent& e);

// `html` with the reload script placed before the last </body> (any case), or at the end
// when there is none or it is inside a comment. `generation` is the count the page is served with.
std::string InjectReloadScript(std::string_view html, uint64_t generation);

}  // namespace quolm::devserver
