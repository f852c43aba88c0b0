// The documentation site in docs/site checked against the program: the command reference is
// what --help prints and every template example renders as shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::RunProcess;
using testing::RunQuolmctl;
using testing::TempDir;

const std::string kDocs = std::string(QUOLM_SOURCE_DIR) + "/docs/site";

// Strips spaces, tabs and newlines from both ends but keeps those inside. The early return covers
// text with nothing else in it, where there is no first character to start from.
std::string Trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t\n") - begin + 1);
}

// The generator writes a fresh reference from the built binary into a temporary directory, so the
// checked-in page is only read. The two are compared byte for byte, so even a change of spacing in
// the help text fails here until the page is generated again.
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
  // Line of the opening fence, counted from 1.
  int line = 0;
};

// Reads the page line by line in two states: outside a block only an opening fence matters, inside
// one each line is text until a line that is exactly three backticks. A block still open at the
// end of the page is kept with what it has.
std::vector<Fence> Fences(const std::string& markdown) {
  std::vector<Fence> out;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  Fence* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr && line.starts_with("```")) {
      // For the info string "html template" the language is "html" and the role "template". With a
      // single word the role stays empty, and Examples() passes over such a block.
      std::istringstream info(line.substr(3));
      std::string language;
      std::string role;
      info >> language >> role;
      out.push_back({role, "", number});
      // This pointer into the vector stays valid because nothing is appended while a block is
      // open; an append could move the elements.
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

// Gathers blocks in page order until an "output" block completes the example. Blocks with no
// output after them on the same page are dropped, and a repeated "data" or "template" block
// replaces the earlier one.
std::vector<Example> Examples() {
  std::vector<Example> out;
  for (const auto& [rel, text] : ReadTree(kDocs + "/content")) {
    if (!rel.ends_with(".md")) continue;
    Example pending;
    for (const Fence& f : Fences(text)) {
      if (f.role == "data") {
        pending.data = f.text;
      } else if (f.role.starts_with("file:")) {
        // Cuts off the five characters of "file:", so "file:a/b.html" is stored as "a/b.html".
        pending.files[f.role.substr(5)] = f.text;
      } else if (f.role == "template") {
        pending.layout = f.text;
        pending.line = f.line;
      } else if (f.role == "output") {
        pending.page = rel;
        pending.output = f.text;
        out.push_back(pending);
        // Starting afresh means that each example must bring its own data and files; none carry
        // over from the one before.
        pending = Example();
      }
    }
  }
  return out;
}

TEST(Docs, EveryTemplateExampleRendersAsShown) {
  const std::vector<Example> examples = Examples();
  // Without this minimum, a change to the fence roles could leave the list empty and the loop
  // would pass without checking a thing.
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
    // Only the inside of the body is compared, 6 being the length of "<body>". In
    // "<body>\nHi\n</body>" the end tag is at 10, so 4 characters from 6 are taken and trimmed to
    // "Hi".
    EXPECT_EQ(Trim(r.out.substr(body + 6, end - body - 6)), Trim(e.output));
  }
}

// The content-type page quotes what `cms new page` prints for a type in each form of
// spec.requires and without a required key; each text must be the program's own.
TEST(Docs, ContentTypeMessagesOnTheReferencePageAreWhatTheProgramPrints) {
  const std::string page = ReadFileOrDie(kDocs + "/content/configuration/content-types/index.md");
  // Ends inside the spec map, so the text of each case must go on with an indent of two spaces. It
  // leaves out layout, which the first two cases add and the third omits to be incomplete.
  const std::string type_head =
      "metadata:\n  name: Post\nspec:\n  path: blog\n  uri_resolver: title-kabob\n  format: md\n";
  struct Case {
    std::string spec;  // what follows the head of the type file
    std::vector<std::string> printed;
  };
  const std::vector<Case> cases = {
      {"  layout: default\n  requires: [title]\n",
       {"spec.requires: expected a map, got []interface {}",
        "content type \"post\" not found or not valid"}},
      {"  layout: default\n  requires:\n    title: true\n    content: true\n",
       {"content-type requires page.content property"}},
      {"  requires:\n    title: true\n",
       {"content type \"post\" is incomplete: it needs metadata.name, spec.layout and "
        "spec.format"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    TempDir tmp;
    auto made = RunQuolmctl({"cms", "new", "website", tmp.Join("site"), "--baseurl",
                             "https://example.com/", "--title", "T"});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    fs::create_directories(tmp.Join("site/types"));
    tmp.Write("site/types/post.yaml", type_head + c.spec);
    ProcessOptions o;
    o.cwd = tmp.Join("site");
    auto r = RunQuolmctl({"cms", "new", "page", "--content-type", "post", "--title", "Hi"}, o);
    EXPECT_NE(r.exit_code, 0);
    // Each text is looked for in the output and on the page, so a change to either one alone fails
    // the test.
    for (const std::string& text : c.printed) {
      EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
      EXPECT_NE(page.find(text), std::string::npos) << "the page does not quote: " << text;
    }
  }
}

}  // namespace
}  // namespace quolm
