#include "devserver/live_reload.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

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

std::string EventText(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  out.append(name).append("\n");
  size_t start = 0;
  for (;;) {
    size_t end = data.find_first_of("\r\n", start);
    out.append("data: ").append(data.substr(start, end - start)).append("\n");
    if (end == std::string_view::npos) break;
    start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out + "\n";
}

std::string FormatEvent(const ReloadEvent& e) {
  std::string_view name = e.kind == ChangeKind::kStyles   ? "css"
                          : e.kind == ChangeKind::kFailed ? "failed"
                                                          : "reload";
  nlohmann::json data = {
      {"generation", e.generation}, {"message", e.message}, {"warnings", e.warnings}};
  // Build messages quote file contents, which need not be UTF-8.
  return EventText(name, data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// The page keeps the generation it was served with (the data-generation attribute of the
// script's own tag). The stream sends the current state on connecting and after each rebuild:
// a newer generation reloads the page, or for a style-only change re-fetches the page's own
// style sheets. A failed state shows its error over the page, whatever its generation, until
// a good one; warnings show in a box that can be dismissed and never blocks the page.
// Elements are styled through their style objects, which a Content-Security-Policy without
// 'unsafe-inline' still allows, unlike style attributes. EventSource reconnects by itself
// when the server restarts.
constexpr std::string_view kScript = R"js((function () {
  "use strict";
  var tag = document.currentScript;
  var seen = parseInt(tag ? tag.getAttribute("data-generation") : "", 10) || 0;
  var dismissed = -1;
  function remove(id) {
    var el = document.getElementById(id);
    if (el && el.parentNode) el.parentNode.removeChild(el);
  }
  function box(id, css) {
    var el = document.getElementById(id);
    if (!el) {
      el = document.createElement("div");
      el.id = id;
      (document.body || document.documentElement).appendChild(el);
    }
    el.style.cssText = css;
    while (el.firstChild) el.removeChild(el.firstChild);
    return el;
  }
  function showError(message) {
    var el = box("qm-build-error", "position:fixed;z-index:2147483647;left:0;right:0;top:0;" +
        "max-height:80vh;overflow:auto;margin:0;padding:1em;background:#fee;color:#600;" +
        "font:13px/1.4 monospace;white-space:pre-wrap;border-bottom:2px solid #c00");
    el.textContent = "Build failed\n\n" + message;
  }
  function showWarnings(d) {
    var list = d.warnings || [];
    if (!list.length || dismissed === d.generation) {
      remove("qm-build-warnings");
      return;
    }
    var el = box("qm-build-warnings", "position:fixed;z-index:2147483646;left:1em;right:1em;" +
        "bottom:1em;max-height:40vh;overflow:auto;padding:.75em 2.5em .75em 1em;" +
        "background:#fff8e1;color:#5d4200;border:1px solid #e0b000;border-radius:4px;" +
        "font:13px/1.4 monospace;white-space:pre-wrap");
    var close = document.createElement("button");
    close.type = "button";
    close.id = "qm-build-warnings-dismiss";
    close.textContent = "\u00d7";
    close.setAttribute("aria-label", "Dismiss");
    close.style.cssText = "position:absolute;top:.25em;right:.5em;border:0;background:none;" +
        "font-size:1.5em;line-height:1;cursor:pointer;color:inherit";
    close.addEventListener("click", function () {
      dismissed = d.generation;
      remove("qm-build-warnings");
    });
    var text = document.createElement("div");
    text.textContent = (list.length === 1 ? "Build warning" : list.length + " build warnings") +
        "\n\n" + list.join("\n");
    el.appendChild(close);
    el.appendChild(text);
  }
  function swapStyles() {
    document.querySelectorAll('link[rel~="stylesheet"][href]').forEach(function (l) {
      var u = new URL(l.href, location.href);
      if (u.origin !== location.origin) return;
      u.searchParams.set("qm-reload", String(seen));
      l.href = u.href;
    });
  }
  function on(name, handle) {
    es.addEventListener(name, function (e) {
      var d;
      try {
        d = JSON.parse(e.data);
      } catch (x) {
        return;
      }
      if (d && typeof d.generation === "number") handle(d);
    });
  }
  var es = new EventSource("/__quolm/events");
  on("reload", function (d) {
    if (d.generation > seen) {
      location.reload();
      return;
    }
    remove("qm-build-error");
    showWarnings(d);
  });
  on("css", function (d) {
    if (d.generation > seen) {
      seen = d.generation;
      swapStyles();
    }
    remove("qm-build-error");
    showWarnings(d);
  });
  on("failed", function (d) {
    showError(d.message || "");
    showWarnings(d);
  });
})();
)js";

}  // namespace

std::string_view ReloadScript() { return kScript; }

std::string ReloadScriptTag(uint64_t generation) {
  return "<script src=\"" + std::string(kScriptPath) + "\" data-generation=\"" +
         std::to_string(generation) + "\"></script>";
}

namespace {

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
  std::string script = ReloadScriptTag(generation);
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
