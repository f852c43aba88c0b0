#include "devserver/live_reload.h"

#include <algorithm>
#include <cctype>

namespace quolm::devserver {

void ReloadHub::Publish(ChangeKind kind, std::string message, std::vector<std::string> warnings) {
  {
    std::lock_guard lock(mu_);
    ++current_.generation;
    current_.kind = kind;
    current_.message = std::move(message);
    current_.warnings = std::move(warnings);
  }
  cv_.notify_all();
}

ReloadEvent ReloadHub::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

ReloadEvent ReloadHub::Wait(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || current_.generation != seen; });
  return current_;
}

void ReloadHub::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ReloadHub::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::string FormatEvent(const ReloadEvent& e) {
  std::string name = e.kind == ChangeKind::kStyles   ? "css"
                     : e.kind == ChangeKind::kFailed ? "failed"
                                                     : "reload";
  std::string data = std::to_string(e.generation);
  if (!e.message.empty()) data += " " + e.message;
  // Every line of a multi-line error needs its own "data:" field.
  std::string out = "event: " + name + "\n";
  size_t start = 0;
  while (true) {
    size_t nl = data.find('\n', start);
    out += "data: " + data.substr(start, nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out + "\n";
}

namespace {

// The page keeps the generation it was served with. The stream sends the current one on
// connecting and after each rebuild: a newer one reloads the page, or for a style-only
// change re-fetches the style sheets. A failed rebuild shows its error over the page until
// the next good one. EventSource reconnects by itself when the server restarts.
constexpr std::string_view kScriptHead = "<script>(function(){var seen=";
constexpr std::string_view kScriptTail =
    ";var es=new EventSource(\"/__quolm/events\");"
    "function gen(e){return parseInt(e.data,10)}"
    "function fresh(e){var g=gen(e);if(g<=seen)return false;seen=g;return true}"
    "es.addEventListener(\"reload\",function(e){if(fresh(e))location.reload()});"
    "es.addEventListener(\"css\",function(e){if(!fresh(e))return;"
    "document.querySelectorAll('link[rel=\"stylesheet\"]').forEach(function(l){"
    "var u=new URL(l.href);u.searchParams.set(\"qm-reload\",seen);l.href=u.href})});"
    "es.addEventListener(\"failed\",function(e){if(!fresh(e))return;"
    "var d=document.getElementById(\"qm-build-error\")||document.createElement(\"pre\");"
    "d.id=\"qm-build-error\";d.style.cssText=\"position:fixed;z-index:2147483647;left:0;right:0;"
    "top:0;margin:0;padding:1em;background:#fee;color:#600;white-space:pre-wrap\";"
    "d.textContent=e.data.replace(/^\\d+ ?/,\"\");document.body.appendChild(d)})"
    "})();</script>";

size_t FindLastBodyEnd(std::string_view html) {
  constexpr std::string_view kTag = "</body";
  if (html.size() < kTag.size()) return std::string_view::npos;
  for (size_t i = html.size() - kTag.size() + 1; i-- > 0;) {
    if (html[i] != '<') continue;
    bool match =
        std::equal(kTag.begin(), kTag.end(), html.begin() + static_cast<ptrdiff_t>(i),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (match) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string InjectReloadScript(std::string_view html, uint64_t generation) {
  std::string script =
      std::string(kScriptHead) + std::to_string(generation) + std::string(kScriptTail);
  // Before a body end tag that sits in a comment the script would never run: the end of the
  // document is then the place (a browser adds what follows the body to it).
  size_t at = FindLastBodyEnd(html);
  if (at != std::string_view::npos) {
    size_t open = html.rfind("<!--", at);
    if (open != std::string_view::npos && html.find("-->", open + 4) > at) at = html.size();
  } else {
    at = html.size();
  }
  std::string out;
  out.reserve(html.size() + script.size());
  out.append(html.substr(0, at)).append(script).append(html.substr(at));
  return out;
}

}  // namespace quolm::devserver
