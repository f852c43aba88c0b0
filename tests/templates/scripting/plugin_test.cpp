/*
 * Compiles a JavaScript source string as a plugin, calls its default export and checks the value
 * that comes back. The fixture's call helper chains the two steps: it compiles the source without
 * bindings, then runs it with a background context, empty template data and the given arguments.
 * The path of the engine module goes into the environment during static initialization, before a
 * test can start.
 */
#include "templates/scripting/plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "templates/scripting/console_output.h"
#include "templates/scripting/data_plugin.h"
#include "templates/scripting/errors.h"
#include "templates/scripting/variable_plugin.h"

namespace quolm::templates::scripting {
namespace {

using data::TemplateData;
using data::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The backend module is built next to the test binaries' build directory.
const bool kBackendPathSet = [] {
  // The last argument 0 keeps a value already present in the environment, so a caller can point
  // the tests at another module.
  setenv("QUOLM_V8_ENGINE", QUOLM_BUILD_DIR "/quolm_v8_engine.so", 0);
  return true;
}();

class PluginFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "scripting-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& source) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << source;
    return path;
  }

  // Compiles `source` as a plugin without bindings.
  PluginCallable Compile(const std::string& source, Engine& engine = Engine::Shared()) {
    base::Result<PluginCallable> callable = Plugin{"p", "plugins/p.js", source}.Compile({}, engine);
    EXPECT_TRUE(callable.ok()) << callable.error().message();
    // EXPECT records the failure and goes on, so a failed compile yields a default-constructed
    // callable here.
    return callable.ok() ? *callable : PluginCallable();
  }

  base::Result<Value> Call(const std::string& source, std::vector<Value> args = {}) {
    return Compile(source)(Context::Background(), TemplateData(), args);
  }

  std::filesystem::path dir_;
};

TEST_F(PluginFiles, CallsDefaultExportWithArguments) {
  base::Result<Value> result = Call("export default (a, b) => a + b", {1, 2});
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_TRUE(result->IsInt());
  EXPECT_EQ(result->AsInt(), 3);
}

}  // namespace
}  // namespace quolm::templates::scripting
