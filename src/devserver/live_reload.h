// Live reload: the server counts finished rebuilds, streams the count to every open page as
// server-sent events, and a script that HTML responses load from the server itself reloads
// the page (or only its style sheets) when the count moves past the one the page was served
// with, and shows a failed rebuild's error and a rebuild's warnings over the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::devserver {

// The URL paths the server answers itself, before the build directory: the event stream and
// the reload script (a same-origin file, so that a page's Content-Security-Policy allowing
// its own scripts admits it).
inline constexpr std::string_view kEventsPath = "/__quolm/events";
inline constexpr std::string_view kScriptPath = "/__quolm/reload.js";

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

// The server-sent event for `e`: the event name ("reload", "css" or "failed") and as data a
// JSON object with "generation", "message" (the error of a failed rebuild) and "warnings".
std::string FormatEvent(const ReloadEvent& e);

// One server-sent event named `name` (a fixed word of this server) carrying `data`: a line
// break in the data (CR, LF or CRLF) starts a new "data:" line, so the data can never end the
// event or start another; the client joins the lines with LF again.
std::string EventText(std::string_view name, std::string_view data);

// The reload script served at kScriptPath.
std::string_view ReloadScript();

// `html` with the reload script's tag placed before the last </body> (any case), or at the
// end when there is none or it is inside a comment. `generation` is the count the page is
// served with; the tag carries it in its data-generation attribute.
std::string InjectReloadScript(std::string_view html, uint64_t generation);

// The tag that InjectReloadScript adds.
std::string ReloadScriptTag(uint64_t generation);

}  // namespace quolm::devserver
