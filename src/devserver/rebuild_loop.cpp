#include "devserver/rebuild_loop.h"

#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "devserver/output_sweep.h"
#include "devserver/watcher.h"

namespace quolm::devserver {

namespace {

using base::Error;
using Clock = std::chrono::steady_clock;

bool OnlyStyles(const std::vector<std::string>& changed) {
  if (changed.empty()) return false;
  for (const auto& path : changed) {
    if (base::ExtPath(path) != ".css") return false;
  }
  return true;
}

// A whole rebuild: the website is loaded again and every page written; afterwards the
// files the build no longer stands for are removed.
void RebuildAll(State& s, Watcher& watcher, std::ostream& out) {
  if (Error err = s.website->Load(false, &s.options.overrides, &out)) {
    Log(s, err.message() + "\n");
    s.hub.Publish(ChangeKind::kFailed, err.message());
    return;
  }
  std::set<std::string> before;
  if (s.sweep_output) before = ListOutput(s.output_dir);
  Error err = s.build->Execute();
  if (err) {
    Log(s, err.message() + "\n");
    s.hub.Publish(ChangeKind::kFailed, err.message());
    return;
  }
  if (s.sweep_output) {
    std::set<std::string> keep = s.build->memo->Claimed();
    // The log file is written beside the build's outputs, not as one of them.
    if (!s.build->config.log_file.empty()) {
      if (auto log = s.build->AbsolutePath(s.build->config.log_file); log.ok()) keep.insert(*log);
    }
    RemoveUnclaimed(s.output_dir, before, keep);
  }
  s.hub.Publish(OnlyStyles(watcher.last_changes()) ? ChangeKind::kStyles : ChangeKind::kPages);
}

// One tick: scan, and rebuild when something changed. Edits of page files alone render again
// only what shows them; anything else rebuilds the whole site.
void Refresh(State& s, Watcher& watcher, std::ostream& out) {
  auto changes = watcher.Scan(out);
  if (!changes.ok()) {
    Log(s, changes.error().message() + "\n");
    return;
  }
  int n = *changes;
  if (n == 0) return;
  Log(s, "\n" + std::to_string(n) + " change" + (n > 1 ? "s" : "") +
             " detected, refreshing build...\n\n");
  base::Result<bool> edited = false;
  if (watcher.only_updates()) edited = s.build->ExecuteEdits(watcher.last_changes());
  if (!edited.ok()) {
    Log(s, edited.error().message() + "\n");
    s.hub.Publish(ChangeKind::kFailed, edited.error().message());
  } else if (*edited) {
    s.hub.Publish(ChangeKind::kPages);
  } else {
    RebuildAll(s, watcher, out);
  }
  Log(s, "\n");
}

}  // namespace

// The rebuild loop: a tick every interval; ticks that fall while a rebuild runs collapse
// into one, taken at once when it ends.
void RebuildLoop(State& s, std::ostream& out) {
  Watcher watcher(s.website->RootDir(), s.website->BuildsDirName());
  auto next = Clock::now() + s.interval;
  for (;;) {
    {
      std::unique_lock lock(s.mu);
      if (s.cv.wait_until(lock, next, [&] { return s.stopping; })) break;
    }
    Refresh(s, watcher, out);
    auto now = Clock::now();
    next += s.interval;
    if (next < now) next += ((now - next) / s.interval) * s.interval;
  }
  Log(s, "Shutting down...\n");
  std::lock_guard lock(s.mu);
  s.loop_done = true;
  s.cv.notify_all();
}

}  // namespace quolm::devserver
