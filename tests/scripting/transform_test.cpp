/*
 * These tests feed small JavaScript sources to Transform and compare the returned code or error
 * text exactly. They cover three outcomes: sources that would load another module are refused with
 * one fixed message, ordinary sources come back as script text that ends by defining __pluginMod,
 * and malformed sources fail with a line and column. Each call stands alone, so the tests share
 * nothing but the path that Transform quotes in its errors.
 */
#include "scripting/transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scripting/errors.h"

namespace quolm::scripting {
namespace {

constexpr const char* kPath = "plugins/p.js";
constexpr const char* kImportError =
    "PluginError: import is not supported in plugins yet (in plugins/p.js)";

TEST(Transform, RefusesModuleLoadingBeforeCompiling) {
  const char* sources[] = {
      "import x from \"y\"\nexport default () => x",
      "  import \"side-effect\"",
      "export { a } from \"b\"",
      "export * from \"b\"",
      "export * as ns from \"b\"",
      "export {\n  a,\n} from \"b\"",  // across lines: only the tokenizer sees it
      "const a = 1; import(\"fs\")",   // dynamic import
      "export default () => import(\"fs\")",
      "const s = `\n import x from y`",  // the line pattern also sees text in literals
  };
  for (const char* source : sources) {
    base::Result<std::string> code = Transform(source, kPath);
    ASSERT_FALSE(code.ok()) << source;
    EXPECT_EQ(code.error().message(), kImportError) << source;
    EXPECT_TRUE(code.error().Is(ErrPlugin())) << source;
  }
}

TEST(Transform, AcceptsImportAndExportWordsThatLoadNothing) {
  // Each source puts the words or a slash where a careless scan goes wrong: inside a string, as
  // property names, in nested templates, in a regex. In `a / 2 / 3` the slashes are divisions, and
  // reading them as a regex would swallow the code between them.
  const char* sources[] = {
      "const s = 'import x from y'; export default () => s",
      "const o = { import: 1, export: 2 }; export default () => o.import + o.export",
      "export default () => `a ${`b ${1}`} c`",
      "const r = /import\\s/; export default () => r.test('import x')",
      "export default (a) => a / 2 / 3",
  };
  for (const char* source : sources) {
    base::Result<std::string> code = Transform(source, kPath);
    EXPECT_TRUE(code.ok()) << source << ": " << code.error().message();
  }
}

TEST(Transform, KeepsLinesAndDefinesThePluginModule) {
  base::Result<std::string> code =
      Transform("const a = 1;\nexport default function f() {}\n", kPath);
  ASSERT_TRUE(code.ok()) << code.error().message();
  // The 15 characters of `export default ` become 15 spaces, so `function` keeps its line and
  // column and runtime errors still point at the plugin source. The definition goes on a new line
  // after the source's own final newline, hence the blank line.
  EXPECT_EQ(*code,
            "const a = 1;\n               function f() {}\n\nvar __pluginMod = { default: f };");

  code = Transform("export { g as default, h };", kPath);
  ASSERT_TRUE(code.ok());
  EXPECT_THAT(*code, ::testing::EndsWith("var __pluginMod = { default: g };"));

  code = Transform("const x = 1;", kPath);
  ASSERT_TRUE(code.ok());
  EXPECT_THAT(*code, ::testing::EndsWith("var __pluginMod = {};"));
}

TEST(Transform, ReportsFailuresWithTheirPosition) {
  struct Case {
    std::string source;
    std::string message;
  };
  const std::string prefix = "scripting: module transform \"plugins/p.js\" failed ";
  // Columns count from 1: ten characters precede the quote in `const s = 'abc`, giving 2:11. The
  // unterminated template is reported at column 17, the brace that closes its last substitution,
  // not at its opening backtick.
  const Case cases[] = {
      {"const a = 1;\nconst s = 'abc\n", prefix + "(line 2:11): unterminated string literal"},
      {"/* open", prefix + "(line 1:1): unterminated comment"},
      {"const t = `a ${b}", prefix + "(line 1:17): unterminated template literal"},
      {"if (x) return 1;", prefix + "(line 1:8): Top-level return cannot be used inside an "
                                    "ECMAScript module"},
      {"export 5", prefix + "(line 1:8): Unexpected \"5\" after \"export\""},
      {"export default 1;\nexport default 2;",
       prefix + "(line 2:1): Multiple exports with the same name \"default\""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> code = Transform(c.source, kPath);
    ASSERT_FALSE(code.ok()) << c.source;
    EXPECT_EQ(code.error().message(), c.message);
  }
}

TEST(Transform, CutsLongPathsInMessages) {
  std::string path(130, 'a');
  base::Result<std::string> code = Transform("'", path);
  ASSERT_FALSE(code.ok());
  // Of the 130 characters 120 are kept, and the three escaped bytes are the UTF-8 form of one
  // ellipsis character.
  EXPECT_EQ(code.error().message(), "scripting: module transform \"" + std::string(120, 'a') +
                                        "\xE2\x80\xA6\" failed (line 1:1): unterminated string "
                                        "literal");
}

}  // namespace
}  // namespace quolm::scripting
