#include "devserver/rebuild_loop.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "devserver/directory_events.h"
#include "devserver/output_sweep.h"
#include "devserver/watcher.h"
#include "scripting/context.h"

namespace quolm::devserver {

namespace {

using base::Error;
using scripting::Context;
using Clock = std::chrono::steady_clock;

// One save is one burst of events; it has settled when no event came for this long.
constexpr std::chrono::milliseconds kQuiet(25);
// A file written on and on is rebuilt this long after its first write.
constexpr std::chrono::milliseconds kLongestBurst(250);
// A rebuild is abandoned for a newer change only once it has run this long, and twice as long
// as the last rebuild that ended: one stuck in a script goes, while a file written on and on
// cannot keep every rebuild from ending.
constexpr std::chrono::seconds kAbandonAfter(1);

bool OnlyStyles(const std::vector<std::string>& changed) {
  if (changed.empty()) return false;
  for (const auto& path : changed) {
    if (base::ExtPath(path) != ".css") return false;
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Loop {
 public:
  Loop(State& s, std::ostream& out)
      : s_(s), out_(out), watcher_(RuleFor(*s.website)), events_(DirectoryEvents::Open()) {}

  void Run();

 private:
  void Refresh(bool by_event);
  void RebuildAll(const Context& context);
  void Publish(ChangeKind kind, std::string message = "");
  // The change-event task: marks a change and abandons the rebuild in progress.
  void Listen();

  State& s_;
  std::ostream& out_;
  Watcher watcher_;
  std::unique_ptr<DirectoryEvents> events_;  // null: the scans alone see changes
  // Guarded by s_.mu.
  bool changed_ = false;
  std::optional<Context> running_;
  Clock::time_point abandon_from_;  // when running_ may be abandoned
  // The loop's own.
  bool abandoned_ = false;       // the last rebuild was cancelled: the next one is whole
  bool output_made_ = false;     // the build directory existed after the last rebuild
  bool styles_only_ = false;     // what the last rebuild changed, for the reload event
  Clock::duration last_took_{};  // how long the last rebuild that ended took
};

void Loop::Publish(ChangeKind kind, std::string message) {
  s_.hub.Publish(kind, std::move(message), s_.build->last_warnings());
}

// A whole rebuild: the website is loaded again (its load is the build's) and every page
// written; afterwards the files the build no longer stands for are removed.
void Loop::RebuildAll(const Context& context) {
  // The server's start loaded the website for the first rebuild.
  if (!s_.build->website_loaded()) {
    if (Error err = s_.build->LoadWebsite()) {
      Log(s_, err.message() + "\n");
      s_.hub.Publish(ChangeKind::kFailed, err.message());
      return;
    }
  }
  // The settings may name other directories now.
  if (WatchRule rule = RuleFor(*s_.website); !(rule == watcher_.rule())) {
    if (events_) events_->Watch(rule);
    watcher_.set_rule(std::move(rule));
  }
  std::set<std::string> before;
  if (s_.sweep_output) before = ListOutput(s_.output_dir);
  if (Error err = s_.build->Execute(context)) {
    Log(s_, err.message() + "\n");
    // An abandoned rebuild is followed by another at once: no page is told about it.
    if (!context.Cancelled()) Publish(ChangeKind::kFailed, err.message());
    return;
  }
  if (s_.sweep_output) {
    std::set<std::string> keep = s_.build->memo->Claimed();
    // The log file is written beside the build's outputs, not as one of them.
    if (!s_.build->config.log_file.empty()) {
      if (auto log = s_.build->AbsolutePath(s_.build->config.log_file); log.ok()) keep.insert(*log);
    }
    RemoveUnclaimed(s_.output_dir, before, keep);
  }
  Publish(styles_only_ ? ChangeKind::kStyles : ChangeKind::kPages);
}

// One scan (after change events, of the directories they came from; else of everything),
// and a rebuild when something changed, when the last rebuild was abandoned, or when the
// build directory was deleted. Edits of page files alone render again only what
// shows them; anything else rebuilds the whole site.
void Loop::Refresh(bool by_event) {
  base::Result<int> changes = 0;
  if (events_) {
    // Taken before the scan: events that come during it are for the next one.
    DirectoryEvents::Dirty dirty = events_->TakeDirty();
    changes = by_event && !dirty.all ? watcher_.ScanParts(dirty.dirs, dirty.trees, out_)
                                     : watcher_.Scan(out_);
  } else {
    changes = watcher_.Scan(out_);
  }
  if (!changes.ok()) {
    Log(s_, changes.error().message() + "\n");
    return;
  }
  int n = *changes;
  bool output_gone = output_made_ && !IsDirectory(s_.output_dir);
  if (n == 0 && !abandoned_ && !output_gone) return;
  if (n > 0) {
    Log(s_, "\n" + std::to_string(n) + " change" + (n > 1 ? "s" : "") +
                " detected, refreshing build...\n\n");
  }
  bool whole = abandoned_ || output_gone || !watcher_.only_updates();
  styles_only_ = !abandoned_ && !output_gone && OnlyStyles(watcher_.last_changes());
  Context context = Context::WithCancel();
  auto started = Clock::now();
  {
    std::lock_guard lock(s_.mu);
    running_ = context;
    abandon_from_ = started + std::max<Clock::duration>(kAbandonAfter, 2 * last_took_);
  }
  base::Result<bool> edited = false;
  if (!whole) edited = s_.build->ExecuteEdits(watcher_.last_changes(), context);
  if (!edited.ok()) {
    Log(s_, edited.error().message() + "\n");
    if (!context.Cancelled()) Publish(ChangeKind::kFailed, edited.error().message());
  } else if (*edited) {
    Publish(ChangeKind::kPages);
  } else {
    RebuildAll(context);
  }
  {
    std::lock_guard lock(s_.mu);
    running_.reset();
  }
  abandoned_ = context.Cancelled();
  if (!abandoned_) last_took_ = Clock::now() - started;
  output_made_ = IsDirectory(s_.output_dir);
  if (events_ && output_made_) events_->WatchRemoval(s_.output_dir);
  Log(s_, "\n");
}

void Loop::Listen() {
  while (events_->WaitForChange(kQuiet, kLongestBurst)) {
    std::lock_guard lock(s_.mu);
    changed_ = true;
    // What the rebuild in progress makes is out of date. One that runs far longer than the
    // last (a plugin stuck in an endless loop) would hold every later change back.
    if (running_ && Clock::now() >= abandon_from_) running_->Cancel();
    s_.cv.notify_all();
  }
}

// Scans at once, then after every change event and every interval: ticks that fall while a
// rebuild runs collapse into one, taken at once when it ends.
void Loop::Run() {
  std::thread listener;
  if (events_) {
    events_->Watch(watcher_.rule());
    listener = std::thread([this] { Listen(); });
  }
  auto next = Clock::now();
  for (;;) {
    bool by_event = false;
    {
      std::unique_lock lock(s_.mu);
      s_.cv.wait_until(lock, next, [&] { return s_.stopping || changed_; });
      if (s_.stopping) break;
      by_event = changed_;
      changed_ = false;
    }
    Refresh(by_event);
    auto now = Clock::now();
    if (next <= now) {
      next += s_.interval;
      if (next < now) next += ((now - next) / s_.interval + 1) * s_.interval;
    }
  }
  if (events_) {
    events_->Stop();
    listener.join();
  }
}

}  // namespace

void RebuildLoop(State& s, std::ostream& out) {
  Loop(s, out).Run();
  Log(s, "Shutting down...\n");
  std::lock_guard lock(s.mu);
  s.loop_done = true;
  s.cv.notify_all();
}

}  // namespace quolm::devserver
