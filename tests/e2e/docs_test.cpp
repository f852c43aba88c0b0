// The documentation site in docs/site checked against the program: the command reference is
// what --help prints and every template example renders as shown.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace quolm {
namespace {

using testing::ProcessOptions;
using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::RunProcess;
using testing::RunQuolmctl;
using testing::TempDir;

const std::string kDocs = std::string(QUOLM_SOURCE_DIR) + "/docs/site";

std::string Trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t\n") - begin + 1);
}

TEST(Docs, CommandReferenceIsWhatTheProgramPrints) {
  TempDir tmp;
  auto r = RunProcess("/usr/bin/python3",
                      {std::string(QUOLM_SOURCE_DIR) + "/tools/gen_command_reference.py",
                       QUOLM_BINARY, tmp.Join("commands.md")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileOrDie(tmp.Join("commands.md")),
            ReadFileOrDie(kDocs + "/content/commands/index.md"))
      << "run: tools/gen_command_reference.py build/quolmctl docs/site/content/commands/index.md";
}

// A fenced code block of a documentation page with its role: the second word of its info
// string ("data", "template", "output" or "file:PATH").
struct Fence {
  std::string role;
  std::string text;
  int line = 0;
};

std::vector<Fence> Fences(const std::string& markdown) {
  std::vector<Fence> out;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  Fence* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr && line.starts_with("```")) {
      std::istringstream info(line.substr(3));
      std::string language;
      std::string role;
      info >> language >> role;
      out.push_back({role, "", number});
      open = &out.back();
    } else if (open != nullptr && line == "```") {
      open = nullptr;
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return out;
}

struct Example {
  std::string page;
  int line = 0;
  std::string data;
  std::string layout;
  std::map<std::string, std::string> files;
  std::string output;
};

std::vector<Example> Examples() {
  std::vector<Example> out;
  for (const auto& [rel, text] : ReadTree(kDocs + "/content")) {
    if (!rel.ends_with(".md")) continue;
    Example pending;
    for (const Fence& f : Fences(text)) {
      if (f.role == "data") {
        pending.data = f.text;
      } else if (f.role.starts_with("file:")) {
        pending.files[f.role.substr(5)] = f.text;
      } else if (f.role == "template") {
        pending.layout = f.text;
        pending.line = f.line;
      } else if (f.role == "output") {
        pending.page = rel;
        pending.output = f.text;
        out.push_back(pending);
        pending = Example();
      }
    }
  }
  return out;
}

TEST(Docs, EveryTemplateExampleRendersAsShown) {
  const std::vector<Example> examples = Examples();
  EXPECT_GE(examples.size(), 10u);
  for (const Example& e : examples) {
    SCOPED_TRACE(e.page + ":" + std::to_string(e.line));
    TempDir tmp;
    tmp.Write("data.yaml", e.data);
    tmp.Write("example.html", e.layout);
    for (const auto& [path, text] : e.files) tmp.Write(path, text);
    ProcessOptions o;
    o.cwd = tmp.path();
    o.env["QUOLM_DATA"] = std::nullopt;
    auto r = RunQuolmctl({"dev", "render", "--data", "data.yaml", "--layout", "example.html"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const size_t body = r.out.find("<body>");
    const size_t end = r.out.rfind("</body>");
    ASSERT_TRUE(body != std::string::npos && end != std::string::npos) << r.out;
    EXPECT_EQ(Trim(r.out.substr(body + 6, end - body - 6)), Trim(e.output));
  }
}

}  // namespace
}  // namespace quolm
