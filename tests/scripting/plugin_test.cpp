/*
 * Compiles JavaScript plugins, calls them on the V8 backend and compares the converted results or
 * the exact error text. Sources are either passed straight to Plugin or written to a temporary
 * directory and read by the data and variable plugin loaders, which add their own rules for names.
 * Most calls share one engine that outlives the single test, so a test that counts programs
 * measures a difference and uses a source the engine has not seen. The last tests check that
 * plugin code cannot alter the environment that later evaluations see.
 */
#include "scripting/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "scripting/console_output.h"
#include "scripting/data_plugin.h"
#include "scripting/errors.h"
#include "scripting/variable_plugin.h"

namespace quolm::scripting {
namespace {

using data::TemplateData;
using data::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The backend module is built next to the test binaries' build directory.
const bool kBackendPathSet = [] {
  // The final 0 keeps a value already present in the environment, so another backend can be chosen
  // from outside. As the initialiser of a namespace-scope constant, this runs before the tests do.
  setenv("QUOLM_V8_ENGINE", QUOLM_BUILD_DIR "/quolm_v8_engine.so", 0);
  return true;
}();

// GoogleTest creates a new fixture object for every test, so tests never share a directory or the
// files in it.
class PluginFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place and returns the same buffer, so the pattern
    // has to be a writable string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "scripting-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before a loader opens it. A name with a subdirectory needs that directory to exist already.
  std::string Write(const std::string& name, const std::string& source) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << source;
    return path;
  }

  // Compiles `source` as a plugin without bindings.
  PluginCallable Compile(const std::string& source, Engine& engine = Engine::Shared()) {
    base::Result<PluginCallable> callable = Plugin{"p", "plugins/p.js", source}.Compile({}, engine);
    EXPECT_TRUE(callable.ok()) << callable.error().message();
    return callable.ok() ? *callable : PluginCallable();
  }

  // Compiles the source and calls it at once with no bindings and a context without a deadline.
  base::Result<Value> Call(const std::string& source, std::vector<Value> args = {}) {
    return Compile(source)(Context::Background(), TemplateData(), args);
  }

  std::filesystem::path dir_;
};

TEST_F(PluginFiles, CallsDefaultExportWithArguments) {
  base::Result<Value> result = Call("export default (a, b) => a + b", {1, 2});
  ASSERT_TRUE(result.ok()) << result.error().message();
  // JavaScript has a single number type here, so the whole result 3 has to be turned back into an
  // integer.
  ASSERT_TRUE(result->IsInt());
  EXPECT_EQ(result->AsInt(), 3);
}

TEST_F(PluginFiles, ModuleFormsAndResults) {
  struct Case {
    const char* source;
    std::vector<Value> args;
    const char* result;  // the value's JSON-like text, or the start of the error message
  };
  // In the second case the function is a declaration, so "(1, 2)" on the next line is a statement
  // of its own; read as one expression, it would call the function and export 2. Promises are
  // resolved before the result is returned, a rejection becomes the error, and a promise that can
  // never settle is reported instead of waited for. The self-referencing object is stopped by the
  // depth limit, not by a search for cycles.
  const Case cases[] = {
      {"export default function twice(x) { return helper(x) * 2 }\n"
       "function helper(x) { return x }",
       {21},
       "42"},
      {"export default function (x) { return x }\n(1, 2)", {7}, "7"},
      {"const f = (s) => s.toUpperCase();\nexport { f as default };", {"ab"}, "AB"},
      {"export const k = 3;\nexport default () => k", {}, "3"},
      {"export default class { }", {}, "error:TypeError: Class constructor"},
      {"export default async (x) => x + 1", {1}, "2"},
      {"export default async () => { throw new Error('late') }", {}, "error:Error: late"},
      {"export default 5", {}, "error:TypeError: plugin default export is not a function"},
      {"const x = 1;", {}, "error:TypeError: plugin default export is not a function"},
      {"export default () => {\n  throw new Error('boom');\n}",
       {},
       "error:Error: boom at plugins/p.js:2:3"},
      {"export default () => new Promise(() => {})",
       {},
       "error:plugin returned a promise that never settled"},
      {"export default () => { const a = {}; a.self = a; return a; }",
       {},
       "error:cannot convert the plugin result: value is nested more than 512 levels deep"},
  };
  for (const Case& c : cases) {
    base::Result<Value> result = Call(c.source, c.args);
    // Stays empty for results that are neither an integer nor a string, so such a result fails the
    // comparison below. Errors get a prefix to keep them apart from returned strings.
    std::string text;
    if (!result.ok()) {
      text = "error:" + result.error().message();
    } else if (result->IsInt()) {
      text = std::to_string(result->AsInt());
    } else if (result->IsString()) {
      text = result->AsString();
    }
    EXPECT_THAT(text, StartsWith(c.result)) << c.source;
  }
}

TEST_F(PluginFiles, CompileErrorsNameThePluginFileAndItsOwnLine) {
  base::Result<PluginCallable> callable =
      Plugin{"broken", "plugins/broken.js", "const a = 1;\nexport default () => a +;"}.Compile({});
  ASSERT_FALSE(callable.ok());
  EXPECT_THAT(callable.error().message(),
              StartsWith("scripting: Plugin \"broken\": scripting: compile \"const a = 1;\\n"));
  // The plugin's second line is the program's third; the error names the file's own line.
  EXPECT_THAT(callable.error().message(),
              HasSubstr("SyntaxError: Unexpected token ';' at plugins/broken.js:2:"));

  // The source is 101 characters long. The quoted excerpt keeps the first 80, all of them spaces,
  // and ends in an ellipsis, so the offending plus sign is not shown.
  callable = Plugin{"p", "plugins/p.js", std::string(100, ' ') + "+"}.Compile({});
  ASSERT_FALSE(callable.ok());
  EXPECT_THAT(callable.error().message(),
              HasSubstr("compile \"" + std::string(80, ' ') + "\xE2\x80\xA6\": SyntaxError"));
}

TEST_F(PluginFiles, RequireFailsAtCallTimeNamingThePath) {
  // The call to require sits in a branch, which shows that merely mentioning it neither fails the
  // compilation nor affects a call that takes the other path.
  base::Result<PluginCallable> callable =
      Plugin{"p", "plugins/p.js", "export default (x) => x ? require('fs') : 1"}.Compile({});
  ASSERT_TRUE(callable.ok()) << callable.error().message();
  base::Result<Value> fine = (*callable)(Context::Background(), TemplateData(), {{false}});
  ASSERT_TRUE(fine.ok());
  base::Result<Value> result = (*callable)(Context::Background(), TemplateData(), {{true}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "PluginError: require is not supported in plugins yet (in plugins/p.js)");
  // Callers can recognise the failure by its kind without comparing text.
  EXPECT_TRUE(result.error().Is(ErrPlugin()));
}

TEST_F(PluginFiles, ConvertsValuesBothWays) {
  TemplateData map = TemplateData::New();
  map.Put("k", Value(int64_t{2}));
  map.Put("__proto__", Value("data"));
  Value list = Value::List(data::ListKind::kString, {Value("a"), Value("b")});
  // The eight arguments cover the kinds of value that can be passed in. A null list still arrives
  // as an array, whereas a null value arrives as null. The map is args[4], whose "__proto__" entry
  // must be readable as ordinary data.
  base::Result<Value> result = Call(
      "export default (...args) => ({ types: args.map((a) => Array.isArray(a) ? 'array' : "
      "a === null ? 'null' : typeof a), proto: args[4].__proto__, "
      "big: 2 ** 53, fraction: 0.5, negzero: -0, text: 'é', yes: true, none: null, "
      "missing: undefined, list: [1, 'x'], nested: { m: { n: 1 } }, fn: () => 1 })",
      {Value(int64_t{1}), Value(1.5), Value("s"), list, Value(map), Value(),
       Value::NullList(data::ListKind::kInt), Value(true)});
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_TRUE(result->IsMap());
  const TemplateData& out = result->AsMap();
  // This refers to storage owned by the result, which therefore has to outlive it.
  const auto& types = *out.Find("types")->AsList().items;
  std::vector<std::string> names;
  for (const Value& t : types) names.push_back(t.AsString());
  EXPECT_THAT(names, ::testing::ElementsAre("number", "number", "string", "array", "object", "null",
                                            "array", "boolean"));
  EXPECT_EQ(out.Find("proto")->AsString(), "data");  // an own key, not the prototype
  // 2 to the power of 53 is whole and becomes an integer, although JavaScript computed it as a
  // floating-point number.
  EXPECT_TRUE(out.Find("big")->IsInt());
  EXPECT_EQ(out.Find("big")->AsInt(), int64_t{1} << 53);
  EXPECT_TRUE(out.Find("fraction")->IsFloat());
  // An integer has no negative zero, so converting -0 to one would lose the sign.
  EXPECT_TRUE(out.Find("negzero")->IsFloat());
  EXPECT_EQ(out.Find("text")->AsString(), "é");
  EXPECT_TRUE(out.Find("yes")->AsBool());
  EXPECT_TRUE(out.Find("none")->IsNull());
  // Undefined and functions have no counterpart among the values, so both become null; their keys
  // stay in the map.
  EXPECT_TRUE(out.Find("missing")->IsNull());
  EXPECT_TRUE(out.Find("fn")->IsNull());
  EXPECT_EQ((*out.Find("list")->AsList().items)[1].AsString(), "x");
  EXPECT_EQ(out.Find("nested")->AsMap().Find("m")->AsMap().Find("n")->AsInt(), 1);
}

TEST_F(PluginFiles, DataPluginReadsBindingsAndCannotChangeThem) {
  TemplateData site = TemplateData::New();
  site.Put("title", Value("My site"));
  TemplateData bindings = TemplateData::New();
  bindings.Put("site", Value(site));
  bindings.Put("data", Value(TemplateData::New()));
  std::string path =
      Write("info.js",
            "export default function () {\n"
            "  const before = site.title;\n"
            "  site.title = 'changed';\n"
            "  return { before, after: site.title, keys: Object.keys(data).length };\n"
            "}\n");
  base::Result<DataPlugin> plugin = LoadDataPlugin(path, bindings);
  ASSERT_TRUE(plugin.ok()) << plugin.error().message();
  // The name is taken from the file name without its extension.
  EXPECT_EQ(plugin->name, "info");
  base::Result<Value> result = plugin->Run(Context::Background());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->AsMap().Find("before")->AsString(), "My site");
  // Writing to a property works inside the script, and the script sees its own change. The check
  // after it shows that the caller's map keeps the old title.
  EXPECT_EQ(result->AsMap().Find("after")->AsString(), "changed");
  EXPECT_EQ(site.Find("title")->AsString(), "My site");

  // The bindings are constants.
  path = Write("assign.js", "export default () => { site = 1; }");
  plugin = LoadDataPlugin(path, bindings);
  ASSERT_TRUE(plugin.ok()) << plugin.error().message();
  result = plugin->Run(Context::Background());
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message(), HasSubstr("TypeError: Assignment to constant variable."));

  // Built by hand with an empty function instead of through LoadDataPlugin. Run has to report this
  // as an error and not call the empty function.
  DataPlugin uncompiled{"x", "x.js", bindings, {}};
  EXPECT_EQ(uncompiled.Run(Context::Background()).error().message(),
            "data: Plugin \"x\" is not compiled");
}

TEST_F(PluginFiles, LoadErrorsOfDataAndVariablePlugins) {
  TemplateData bindings = TemplateData::New();
  std::string missing = (dir_ / "missing.js").string();
  struct Case {
    std::string message;
    std::string expected;
  };
  // Both helpers reduce a load to its message, with "ok" for an unexpected success, so that one
  // table can compare them all.
  auto data_error = [&](const std::string& path) {
    base::Result<DataPlugin> plugin = LoadDataPlugin(path, bindings);
    return plugin.ok() ? std::string("ok") : plugin.error().message();
  };
  auto variable_error = [&](const std::string& path) {
    base::Result<VariablePlugin> plugin = LoadVariablePlugin(path);
    return plugin.ok() ? std::string("ok") : plugin.error().message();
  };
  // These sources are all valid except the last, so the other failures come from the file name
  // alone. The patterns differ: a data plugin's name may start with a digit, a variable plugin's
  // may not.
  std::string hyphen = Write("site-info.js", "export default () => 1");
  std::string reserved = Write("data.js", "export default () => 1");
  std::string slug = Write("slug-ify.js", "export default () => 1");
  std::string text = Write("text.js", "export default () => 1");
  std::string broken = Write("broken.js", "export default () => (");
  // The messages for broken.js go on with the engine's own description, so they are cut after the
  // plugin name. Around the path, the data message has 15 characters before it and 29 after, which
  // makes 44; "variable" is four letters longer than "data", hence 48.
  const Case cases[] = {
      {data_error(missing), "scripting: read plugin \"" + missing + "\": open " + missing +
                                ": no such file or directory"},
      {data_error(hyphen), "data: load \"" + hyphen +
                               "\": invalid namespace name \"site-info\" (must match "
                               "^[A-Za-z0-9_]+$)"},
      {data_error(reserved), "data: load \"" + reserved + "\": reserved namespace name \"data\""},
      {data_error(broken).substr(0, 44 + broken.size()),
       "data: compile \"" + broken + "\": scripting: Plugin \"broken\""},
      {variable_error(slug), "variable: load \"" + slug +
                                 "\": invalid plugin name \"slug-ify\" (must match "
                                 "^[A-Za-z_][A-Za-z0-9_]*$)"},
      {variable_error(text), "variable: load \"" + text + "\": reserved plugin name \"text\""},
      {variable_error(broken).substr(0, 48 + broken.size()),
       "variable: compile \"" + broken + "\": scripting: Plugin \"broken\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST_F(PluginFiles, InvalidBindingKeysAreRefused) {
  // The refused keys include words that strict code does not allow as names, such as let and eval,
  // along with punctuation, a leading digit and the empty string. Each is passed after the valid
  // key "ok", so the check must not stop at the first key.
  for (const char* key : {"first-name", "let", "a b", "a}", "", "1a", "eval", "a,b"}) {
    TemplateData bindings = TemplateData::New();
    bindings.Put(key, Value(1));
    base::Result<PluginCallable> callable =
        Plugin{"p", "p.js", "export default () => 1"}.Compile({"ok", key});
    ASSERT_FALSE(callable.ok()) << key;
    EXPECT_EQ(callable.error().message(), "scripting: Plugin \"p\": bindings key " +
                                              base::Quote(key) + " is not a valid JS identifier");
  }
  // Underscores, dollar signs and letters outside ASCII are valid in JavaScript identifiers.
  for (const char* key : {"site", "_x", "$y", "café"}) {
    Plugin plugin{"p", "p.js", "export default () => 1"};
    EXPECT_TRUE(plugin.Compile({key}).ok()) << key;
  }
}

TEST_F(PluginFiles, VariablePluginsTableAndNames) {
  std::string first = Write("slug.js", "export default (s) => s.toLowerCase().replace(/ /g, '-')");
  std::string nested = Write("min.js", "export default () => 'min'");
  std::filesystem::create_directory(dir_ / "sub");
  std::string again = Write("sub/slug.js", "export default () => 'second'");
  // Two of the three files are called slug.js, so the table below ends up with two entries and the
  // order of the paths decides which one stays.
  base::Result<VariablePlugins> plugins = LoadVariablePlugins({first, nested, again});
  ASSERT_TRUE(plugins.ok()) << plugins.error().message();
  FuncMap table = plugins->GetFuncMap();
  ASSERT_EQ(table.size(), 2u);
  ASSERT_TRUE(table.count("min"));
  // Only the last extension is removed.
  EXPECT_EQ(PluginName("dir/a.min.js"), "a.min");
  base::Result<Value> result = table.at("slug")(std::vector<Value>{Value("A B")});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->AsString(), "second");  // the later file replaced the earlier one

  base::Result<VariablePlugin> one = LoadVariablePlugin(first);
  ASSERT_TRUE(one.ok());
  result = one->GetFuncMap().at("slug")(std::vector<Value>{Value("A B")});
  ASSERT_TRUE(result.ok());
  // The first file, loaded alone, lower-cases "A B" to "a b" and then replaces the space with a
  // hyphen.
  EXPECT_EQ(result->AsString(), "a-b");
  // Without a name there is no key to store the function under, so the table stays empty even
  // though the function is valid.
  VariablePlugin unnamed{"", "x.js", one->func};
  EXPECT_TRUE(unnamed.GetFuncMap().empty());
  EXPECT_TRUE(VariablePlugins{}.GetFuncMap().empty());
}

TEST_F(PluginFiles, IdenticalPluginsCompileOnce) {
  // Unseen by the cache, also when the test repeats in one process.
  static int round = 0;
  // The process ID and the counter make the source text unique to this round.
  std::string source = "export default () => 'same " + std::to_string(getpid()) + "-" +
                       std::to_string(round++) + "'";
  std::string a = Write("one.js", source);
  std::string b = Write("two.js", source);
  // The shared engine may already hold programs from earlier tests, so only the growth from here
  // on means anything.
  size_t before = Engine::Shared().ProgramCount();
  base::Result<VariablePlugin> first = LoadVariablePlugin(a);
  base::Result<VariablePlugin> second = LoadVariablePlugin(b);
  ASSERT_TRUE(first.ok() && second.ok());
  // The two files differ in name and path but not in source, and together they add a single
  // program.
  EXPECT_EQ(Engine::Shared().ProgramCount(), before + 1);
  // Different binding keys make a different program.
  Plugin with_keys{"one", a, source};
  ASSERT_TRUE(with_keys.Compile({"site"}).ok());
  EXPECT_EQ(Engine::Shared().ProgramCount(), before + 2);
}

TEST_F(PluginFiles, ConsoleWritesWholeLines) {
  std::ostringstream out;
  // The output target is set globally and points at a local stream, so it must be reset before
  // this function returns.
  SetConsoleOutput(&out);
  base::Result<Value> result = Call(
      "export default () => {\n"
      "  console.warn('a', 1);\n"
      "  console.logger('x').log('y');\n"
      "  const l = console.logger();\n"
      "  l.info({}); l.error(null, undefined); l.debug(); console.log(l.name);\n"
      "  const { log } = console; log('detached');\n"
      "}");
  // Reset ahead of the ASSERT below, which leaves the function on failure and would otherwise
  // leave a pointer to a destroyed stream.
  SetConsoleOutput(nullptr);
  ASSERT_TRUE(result.ok()) << result.error().message();
  // A logger without a name uses "scripting". The log method prints no level, the others do, and
  // debug without arguments leaves a space after its level. Arguments are turned into strings and
  // joined with spaces. The last line shows that log also works when detached from its object.
  EXPECT_EQ(out.str(),
            "[scripting] WARN a 1\n[x] y\n[scripting] INFO [object Object]\n"
            "[scripting] ERROR null undefined\n[scripting] DEBUG \n[scripting] scripting\n"
            "[scripting] detached\n");
}

TEST_F(PluginFiles, NothingOutsideTheLanguageIsReachable) {
  // Looking a name up on globalThis gives undefined when it is missing and does not throw, so the
  // script can return every name that is present and the list has to be empty.
  base::Result<Value> result = Call(
      "export default () => ['process', 'setTimeout', 'setInterval', 'queueMicrotask', 'fetch',"
      " 'XMLHttpRequest', 'Buffer', 'global', 'module', 'exports', 'Deno', 'print', 'load',"
      " 'read', 'os']"
      ".filter((n) => typeof globalThis[n] !== 'undefined')");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(result->AsList().items->empty());
}

// Every attempt to leave state behind must fail, and a later evaluation in the same runtime
// (one thread: the pool hands back the same instance) sees pristine intrinsics.
TEST_F(PluginFiles, EvaluationsLeaveNoStateBehind) {
  // Each attempt runs in an evaluation of its own and returns 'stored' only if the write went
  // through. Module code is strict, so writing to a read-only property throws where sloppy code
  // would silently carry on; that is why every attempt can be expected to fail.
  const char* attempts[] = {
      "String.prototype.shout = function () { return 1 }",
      "Object.prototype.polluted = 1",
      "Array.prototype.push = () => 0",
      "JSON.parse = () => 'evil'",
      "Math.max = () => 0",
      "globalThis.leak = 1",
      "leak = 1",
      "Object.defineProperty(globalThis, 'leak', { value: 1 })",
      "Object.getPrototypeOf(function* () {}).prototype.next = () => 0",
      "Object.getPrototypeOf([][Symbol.iterator]()).next = () => 0",
      "Error.prepareStackTrace = () => 'evil'",
      "console.log = () => 0",
      "Object.setPrototypeOf(Array.prototype, null)",
  };
  for (const char* attempt : attempts) {
    base::Result<Value> result =
        Call(std::string("export default () => { ") + attempt + "; return 'stored' }");
    ASSERT_FALSE(result.ok()) << attempt;
    // TypeError, or ReferenceError for an undeclared name in strict code.
    EXPECT_THAT(result.error().message(), HasSubstr("Error: ")) << attempt;
  }
  // Probes what the attempts tried to change. An intact push returns the new length 2, Math.max
  // gives 2, and spreading [1, 2] relies on the array iterator whose next method was a target.
  base::Result<Value> check = Call(
      "export default () => [typeof ''.shout, typeof ({}).polluted, [1].push(2),"
      " JSON.parse('1'), Math.max(1, 2), typeof leak, typeof globalThis.leak,"
      " [...[1, 2]].length]");
  ASSERT_TRUE(check.ok()) << check.error().message();
  std::vector<std::string> seen;
  for (const Value& v : *check->AsList().items) {
    // Type names are strings and the other results integers, so both are turned into text for a
    // single comparison.
    seen.push_back(v.IsString() ? v.AsString() : std::to_string(v.AsInt()));
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("undefined", "undefined", "2", "1", "2", "undefined",
                                           "undefined", "2"));
}

// In strict code, assigning to a property that is inherited as read-only throws. Locking the
// built-in prototypes in the plain way would therefore break everyday code such as setting name on
// an error or toString on a prototype, and these assignments must still work.
TEST_F(PluginFiles, OrdinaryOverridesStillWork) {
  base::Result<Value> result = Call(
      "class NotFound extends Error { constructor(m) { super(m); this.name = 'NotFound'; } }\n"
      "export default () => {\n"
      "  const o = { toString() { return 'o' } }; o.valueOf = () => 1;\n"
      "  function P() {} P.prototype.toString = () => 'p';\n"
      "  try { throw new NotFound('x') } catch (e) { return `${e.name}:${o}:${o + 1}:${new P()}` "
      "}\n"
      "}");
  ASSERT_TRUE(result.ok()) << result.error().message();
  // The template string uses toString and gives "o", while the addition uses valueOf, so 1 + 1
  // gives 2.
  EXPECT_EQ(result->AsString(), "NotFound:o:2:p");
}
}  // namespace
}  // namespace quolm::scripting
