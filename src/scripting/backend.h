// The boundary between the script engine and its V8 backend, which lives in a module loaded
// on first use. Only plain data and these abstract classes cross it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quolm::scripting {

// Bumped whenever anything in this header changes, so that a stale module is refused instead
// of being called through a mismatched vtable.
inline constexpr int kBackendAbiVersion = 3;

// A script value as plain data. Maps keep their keys in insertion order. A string's text is
// shared and immutable: a string that a value references many times is held once, and it
// passes to and from template data without a copy. It is never null for kString.
struct JsEntry;

struct JsValue {
  enum class Kind : uint8_t { kUndefined, kNull, kBool, kInt, kDouble, kString, kList, kMap };
  Kind kind = Kind::kUndefined;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  std::shared_ptr<const std::string> text;
  std::vector<JsValue> items;
  std::vector<JsEntry> entries;
};

// A map entry: its key and value, named as a pair's are. A type of its own, because a pair
// holding JsValue cannot be named inside JsValue's own definition.
struct JsEntry {
  JsEntry() = default;
  JsEntry(std::string key, JsValue value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  JsValue second;
};

// A compiled program as the engine knows it: an identity (so that each runtime compiles it at
// most once) and the program text.
struct ProgramSource {
  uint64_t id = 0;
  std::string name;  // the script name that error positions show
  std::string text;
};

struct CallOutcome {
  enum class Status : uint8_t {
    kOk,
    kException,    // the script threw; `message` holds text and position
    kInterrupted,  // Runtime::Interrupt stopped it
    kOutOfMemory,  // the heap limit was reached; the runtime must be discarded
    kNotCallable,  // the program did not evaluate to a function
  };
  Status status = Status::kOk;
  JsValue value;
  std::string message;
  // Set when the thrown value is an object whose name is "PluginError".
  bool plugin_error = false;
  std::string plugin_error_feature;
};

struct RuntimeLimits {
  size_t max_heap_bytes = 0;
  size_t max_array_buffer_bytes = 0;
};

// Services the engine offers to the backend.
class Host {
 public:
  virtual ~Host() = default;
  // Writes one console line (without its line break) under the console lock.
  virtual void ConsoleWrite(std::string_view line) = 0;
};

// One interpreter instance. Used by one thread at a time, except Interrupt.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Compiles `program` in this runtime unless it already has. On a syntax error returns false
  // with the interpreter's message in `error`.
  virtual bool Compile(const ProgramSource& program, std::string* error) = 0;
  // Runs the program (compiling it first when needed), which must yield a function, and calls
  // it with this undefined and (bindings, [args...]).
  virtual CallOutcome Call(const ProgramSource& program, const JsValue& bindings,
                           const std::vector<JsValue>& args) = 0;
  // Stops the running script at the next instruction boundary. Safe from any thread.
  virtual void Interrupt() = 0;
  // True when `source` compiles as a script (nothing runs); else the message in `error`.
  virtual bool CompilesAsScript(const std::string& source, std::string* error) = 0;
  // Evaluates each of `scripts` that this runtime has not yet evaluated for `library` (in
  // order, each at most once per runtime), then calls the global function `function` of the
  // library with `args`. A library runs in a context of its own, created on first use: its
  // scripts are trusted code that defines globals and keeps state between calls, which the
  // hardened context of plugins forbids, and no plugin ever sees that context.
  virtual CallOutcome CallLibrary(uint64_t library,
                                  const std::vector<const ProgramSource*>& scripts,
                                  const std::string& function,
                                  const std::vector<JsValue>& args) = 0;
  // Drops an interrupt that arrived after the script ended.
  virtual void ClearInterrupt() = 0;
  // False once the runtime hit a limit it cannot recover from; it must not be reused.
  virtual bool Reusable() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::unique_ptr<Runtime> NewRuntime(const RuntimeLimits& limits, std::string* error) = 0;
};

// The module exports this factory under kBackendFactoryName. It returns null when the ABI
// version differs. The backend lives for the rest of the process.
using BackendFactory = Backend* (*)(int abi_version, Host* host);
inline constexpr const char* kBackendFactoryName = "QuolmCreateV8Backend";

}  // namespace quolm::scripting
