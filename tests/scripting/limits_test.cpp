#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "scripting/errors.h"
#include "scripting/plugin.h"
#include "scripting/variable_plugin.h"

namespace quolm::scripting {
namespace {

using data::TemplateData;
using data::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const bool kBackendPathSet = [] {
  setenv("QUOLM_V8_ENGINE", QUOLM_BUILD_DIR "/quolm_v8_engine.so", 0);
  return true;
}();

PluginCallable MustCompile(const std::string& source, Engine& engine = Engine::Shared()) {
  base::Result<PluginCallable> callable = Plugin{"p", "p.js", source}.Compile({}, engine);
  EXPECT_TRUE(callable.ok()) << callable.error().message();
  return callable.ok() ? *callable : PluginCallable();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(Limits, EndlessLoopIsInterruptedAndThePluginStillWorks) {
  std::string dir = std::filesystem::temp_directory_path() / "scripting-loop";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/loop.js";
  std::ofstream(path) << "export default (n) => { while (n === 1) {} return n * 10 }";
  base::Result<VariablePlugin> plugin = LoadVariablePlugin(path);
  ASSERT_TRUE(plugin.ok()) << plugin.error().message();

  auto start = std::chrono::steady_clock::now();
  base::Result<Value> result = plugin->func(std::vector<Value>{Value(1)});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(FirstLine(result.error().message()), "scripting: script interrupted");
  EXPECT_THAT(result.error().message(), HasSubstr("\ncontext deadline exceeded\n"));
  EXPECT_TRUE(result.error().Is(ErrInterrupted()));
  EXPECT_GE(elapsed, kPluginCallTimeout);

  for (int i = 2; i < 5; ++i) {
    result = plugin->func(std::vector<Value>{Value(i)});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->AsInt(), i * 10);
  }
  std::filesystem::remove_all(dir);
}

TEST(Limits, RunawayWithoutDeadlineHitsTheEngineBound) {
  Options options;
  options.max_eval_time = std::chrono::milliseconds(150);
  Engine engine(options);
  PluginCallable callable = MustCompile("export default () => { for (;;) {} }", engine);
  base::Result<Value> result = callable(Context::Background(), TemplateData());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "scripting: script interrupted\n"
            "execution terminated: evaluation exceeded its time limit of 150ms");

  options.max_eval_time = std::chrono::seconds(10);
  options.eval_timeout = std::chrono::milliseconds(100);
  Engine timed(options);
  callable = MustCompile("export default () => { for (;;) {} }", timed);
  result = callable(Context::Background(), TemplateData());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "scripting: script interrupted\nexecution terminated: context deadline exceeded");
}

TEST(Limits, CancellationInterruptsAndDoneContextsDoNotRun) {
  PluginCallable callable = MustCompile("export default () => { for (;;) {} }");
  Context context = Context::WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    context.Cancel();
  });
  base::Result<Value> result = callable(context, TemplateData());
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "scripting: script interrupted\ncontext canceled\n"
            "execution terminated: context canceled");
  EXPECT_TRUE(result.error().Is(ErrCanceled()));

  // Already done: the script never runs.
  result = MustCompile("export default () => 1")(context, TemplateData());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().SameAs(ErrCanceled()));

  Engine closed{Options{}};
  PluginCallable on_closed = MustCompile("export default () => 1", closed);
  closed.Close();
  result = on_closed(Context::Background(), TemplateData());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "scripting: engine closed");
}

TEST(Limits, MemoryAndStackExhaustionFailCleanly) {
  Options options;
  options.max_heap_bytes = size_t{64} << 20;
  Engine engine(options);
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"export default () => { const a = []; for (;;) a.push(new Array(1e5).fill(1.5)); }",
       "scripting: script exceeded the memory limit of 64 MiB"},
      {"export default () => { let s = 'x'; for (;;) s += s; }",
       "RangeError: Invalid string length"},
      {"const f = (n) => f(n + 1) + 1;\nexport default () => f(0)",
       "RangeError: Maximum call stack size exceeded"},
      {"export default () => new ArrayBuffer(2 ** 40)", "RangeError"},
  };
  for (const Case& c : cases) {
    PluginCallable callable = MustCompile(c.source, engine);
    base::Result<Value> result = callable(Context::Background(), TemplateData());
    ASSERT_FALSE(result.ok()) << c.source;
    EXPECT_THAT(result.error().message(), StartsWith(c.error)) << c.source;
    // The engine goes on working.
    result = MustCompile("export default () => 7", engine)(Context::Background(), TemplateData());
    ASSERT_TRUE(result.ok()) << result.error().message();
  }
}

// The watchdog sleeps when idle and scans only now and then while busy, so an evaluation
// whose deadline comes sooner must wake it. A missed wake-up shows as a late cancellation
// instead of the deadline; a missed cancellation leaves the test hanging.
TEST(Limits, ShortDeadlinesAndCancellationReachAnIdleOrBusyWatchdog) {
  Options options;
  options.max_eval_time = std::chrono::seconds(5);
  Engine engine(options);
  PluginCallable loop = MustCompile("export default () => { for (;;) {} }", engine);
  PluginCallable add = MustCompile("export default (a, b) => a + b", engine);
  // True when the loop ended by its deadline, during the evaluation or, for a deadline so
  // short that it passed first, before it.
  auto stopped_by_deadline = [&](std::chrono::milliseconds timeout) {
    Context context = Context::WithTimeout(timeout);
    // Should the deadline go unnoticed, a late cancellation ends the loop and shows in the
    // error (cancelling wakes the watchdog by itself).
    std::promise<void> finished;
    std::thread backstop([&context, ended = finished.get_future()] {
      if (ended.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) context.Cancel();
    });
    base::Result<Value> result = loop(context, TemplateData());
    finished.set_value();
    backstop.join();
    return !result.ok() && result.error().Is(ErrDeadlineExceeded()) &&
           !result.error().Is(ErrCanceled());
  };

  // Idle: nothing has run for longer than the watchdog stays awake.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(stopped_by_deadline(std::chrono::milliseconds(30)));

  // Busy: another thread keeps evaluating while short deadlines come and go.
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread busy([&] {
    while (!done) {
      base::Result<Value> result =
          add(Context::Background(), TemplateData(), std::vector<Value>{Value(1), Value(2)});
      if (!result.ok() || result->AsInt() != 3) ++wrong;
    }
  });
  for (int ms : {1, 5, 30}) EXPECT_TRUE(stopped_by_deadline(std::chrono::milliseconds(ms))) << ms;

  // A context without deadline on an engine without bounds: only the cancellation stops it.
  Options unbounded;
  unbounded.max_eval_time = std::chrono::milliseconds(0);
  Engine open_ended(unbounded);
  PluginCallable endless = MustCompile("export default () => { for (;;) {} }", open_ended);
  for (int delay_ms : {0, 20}) {
    Context context = Context::WithCancel();
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      context.Cancel();
    });
    base::Result<Value> result = endless(context, TemplateData());
    canceller.join();
    EXPECT_TRUE(!result.ok() && result.error().Is(ErrCanceled())) << delay_ms;
  }
  done = true;
  busy.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Deadlines that expire just as evaluations end: an interruption must stop only the
// evaluation it was meant for, never the next one on the same runtime.
TEST(Limits, InterruptionsRacingWithTheEndOfAnEvaluationStayWithIt) {
  PluginCallable spin = MustCompile(
      "export default (n) => { let s = 0; for (let i = 0; i < n; i++) s += i; return s; }");
  PluginCallable add = MustCompile("export default (a, b) => a + b");
  constexpr int kThreads = 4;
  std::vector<std::string> failures(kThreads);  // each thread's first unexpected outcome
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60 && failures[t].empty(); ++i) {
        base::Result<Value> spun =
            spin(Context::WithTimeout(std::chrono::microseconds(200 + 50 * (i % 8))),
                 TemplateData(), std::vector<Value>{Value((t + 1) * 20000)});
        // Stopped while running, or not started because the deadline had already passed.
        if (!spun.ok() && !spun.error().Is(ErrDeadlineExceeded())) {
          failures[t] = "spin: " + spun.error().message();
        }
        base::Result<Value> result =
            add(Context::Background(), TemplateData(), std::vector<Value>{Value(t), Value(i)});
        if (!result.ok()) failures[t] = "add: " + result.error().message();
        if (result.ok() && result->AsInt() != t + i) failures[t] = "add: wrong sum";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::Each(""));
}

// A thread with a small stack must still end deep recursion with an error, not a crash.
TEST(Limits, DeepRecursionOnASmallThreadStack) {
  PluginCallable callable =
      MustCompile("const f = (n) => f(n + 1) + 1;\nexport default () => f(0)");
  struct Job {
    PluginCallable* callable;
    std::string message;
  } job{&callable, ""};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 768 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* job = static_cast<Job*>(arg);
                  base::Result<Value> result =
                      (*job->callable)(Context::Background(), TemplateData());
                  job->message = result.ok() ? "ok" : result.error().message();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_NE(job.message, "ok");
#ifndef __SANITIZE_THREAD__
  // TSan's larger frames leave too little stack to describe the exception; it still fails.
  EXPECT_THAT(job.message, StartsWith("RangeError: Maximum call stack size exceeded"));
#endif
}

TEST(Limits, ConcurrentCallsFromSeveralThreads) {
  PluginCallable add = MustCompile(
      "export default (a, b) => { let s = 0; for (let i = 0; i < 1000; i++) s += i; return a + b + "
      "s; }");
  PluginCallable loop = MustCompile("export default () => { for (;;) {} }");
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        base::Result<Value> result =
            add(Context::Background(), TemplateData(), std::vector<Value>{Value(t), Value(i)});
        if (!result.ok() || result->AsInt() != t + i + 499500) ++wrong;
      }
      // Interruptions in one thread never reach another thread's evaluations.
      base::Result<Value> stopped =
          loop(Context::WithTimeout(std::chrono::milliseconds(20)), TemplateData());
      if (stopped.ok() || !stopped.error().Is(ErrInterrupted())) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quolm::scripting
