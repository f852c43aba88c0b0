/*
 * Checks that positions in error messages are mapped from the wrapped program back to the plugin's
 * own file: the file's path replaces plugin.js, and the line number drops by one for the wrapper's
 * first line, so 3:13 becomes 2:13 with its column unchanged.
 */
#include <gtest/gtest.h>

#include "scripting/wrapper.h"

namespace quolm::scripting {
namespace {

TEST(PluginFilePositions, PutsThePluginFileAndItsOwnLinesInPlaceOfTheProgram) {
  struct Case {
    const char* message;
    const char* want;
  } cases[] = {
      {"SyntaxError: Unexpected token ';' at plugin.js:3:13",
       "SyntaxError: Unexpected token ';' at "
       "plugins/f.js:2:13"},
      {"a at plugin.js:2:1 and b at plugin.js:10:4",
       "a at plugins/f.js:1:1 and b at plugins/f.js:9:4"},
      // The wrapper's own first line and texts that are no positions stay.
      {"x at plugin.js:1:70", "x at plugin.js:1:70"},
      {"plugin.js: not a position", "plugin.js: not a position"},
      {"plugin.js:12", "plugin.js:12"},
      {"no position", "no position"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluginFilePositions(c.message, "plugins/f.js"), c.want) << c.message;
  }
}

}  // namespace
}  // namespace quolm::scripting
