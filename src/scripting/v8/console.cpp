/*
 * Builds the object that scripts see as `console`: a name, one function per entry of the level
 * table, and a `logger` function that makes further objects of the same shape. Those level
 * functions share one native callback and differ only in the line prefix bound to them as data.
 * The callback joins its arguments and hands the line to the Host pointer kept in isolate data
 * slot 1, so InstallConsole must fill that slot before a script can log.
 */
#include "scripting/v8/console.h"

#include <string>

#include "scripting/v8/convert.h"

namespace quolm::scripting::v8 {

namespace js = ::v8;

namespace {

constexpr const char* kDefaultLogger = "scripting";

struct Level {
  const char* method;
  const char* tag;  // written between the name and the message
};
// A tag ends in a space because the message follows it directly: `warn` gives "[scripting] WARN
// text", `log` gives "[scripting] text".
constexpr Level kLevels[] = {
    {"log", ""}, {"info", "INFO "}, {"warn", "WARN "}, {"error", "ERROR "}, {"debug", "DEBUG "},
};

// The slot is untyped, so this cast must match what InstallConsole stores. Slot 0 holds the
// V8Runtime.
Host* HostOf(js::Isolate* isolate) { return static_cast<Host*>(isolate->GetData(1)); }

js::Local<js::String> NewString(js::Isolate* isolate, const std::string& text) {
  return js::String::NewFromUtf8(isolate, text.data(), js::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .FromMaybe(js::String::Empty(isolate));
}

// The function's data holds the line prefix ("[name] WARN "), fixed when the logger is made.
void Log(const js::FunctionCallbackInfo<js::Value>& info) {
  js::Isolate* isolate = info.GetIsolate();
  js::Local<js::Context> context = isolate->GetCurrentContext();
  std::string line = Utf8(isolate, info.Data().As<js::String>());
  for (int i = 0; i < info.Length(); ++i) {
    js::Local<js::String> text;
    // ToString can run a script's own toString and throws for a symbol. Writing waits until after
    // the loop, so a throw leaves no partial line.
    if (!info[i]->ToString(context).ToLocal(&text)) return;  // the exception propagates
    if (i > 0) line += ' ';
    line += Utf8(isolate, text);
  }
  HostOf(isolate)->ConsoleWrite(line);
  info.GetReturnValue().SetUndefined();
}

bool MakeLogger(js::Isolate* isolate, js::Local<js::Context> context, const std::string& name,
                js::Local<js::Object>* out) {
  js::Local<js::Object> logger = js::Object::New(isolate);
  if (!logger->Set(context, NewString(isolate, "name"), NewString(isolate, name)).FromMaybe(false))
    return false;
  for (const Level& level : kLevels) {
    std::string prefix = "[" + name + "] " + level.tag;
    js::Local<js::Function> method;
    // kThrow makes `new console.log()` an error instead of creating an object.
    if (!js::Function::New(context, Log, NewString(isolate, prefix), 0,
                           js::ConstructorBehavior::kThrow)
             .ToLocal(&method)) {
      return false;
    }
    if (!logger->Set(context, NewString(isolate, level.method), method).FromMaybe(false))
      return false;
  }
  *out = logger;
  return true;
}

void NewLogger(const js::FunctionCallbackInfo<js::Value>& info) {
  js::Isolate* isolate = info.GetIsolate();
  js::Local<js::Context> context = isolate->GetCurrentContext();
  std::string name = kDefaultLogger;
  // Only a missing argument selects the default; an explicit undefined is converted and names the
  // logger "undefined".
  if (info.Length() > 0) {
    js::Local<js::String> text;
    if (!info[0]->ToString(context).ToLocal(&text)) return;
    name = Utf8(isolate, text);
  }
  js::Local<js::Object> logger;
  if (MakeLogger(isolate, context, name, &logger)) info.GetReturnValue().Set(logger);
}

}  // namespace

bool InstallConsole(js::Isolate* isolate, js::Local<js::Context> context, Host* host) {
  isolate->SetData(1, host);
  js::Local<js::Object> console;
  // The console is itself the default logger. Only this one gets a `logger` method, so loggers
  // made by it cannot make others.
  if (!MakeLogger(isolate, context, kDefaultLogger, &console)) return false;
  js::Local<js::Function> logger;
  if (!js::Function::New(context, NewLogger, js::Local<js::Value>(), 1,
                         js::ConstructorBehavior::kThrow)
           .ToLocal(&logger)) {
    return false;
  }
  if (!console->Set(context, NewString(isolate, "logger"), logger).FromMaybe(false)) return false;
  return context->Global()->Set(context, NewString(isolate, "console"), console).FromMaybe(false);
}

}  // namespace quolm::scripting::v8
