// Helpers of the end-to-end tests: fixture websites copied into scratch directories, files
// written into them, and checks of command output and written trees.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::testing {

// The absolute path of `rel` below tests/fixtures.
std::string FixturePath(const std::string& rel);
// The content of the fixture file `rel` (below tests/fixtures); throws when it is missing.
std::string ReadFixture(const std::string& rel);
// Copies the fixture directory `rel` (below tests/fixtures) to `dest`, created with its
// parents, and returns `dest`.
std::string CopyFixture(const std::string& rel, const std::string& dest);
// Writes `content` to the absolute `path`, creating parent directories.
void WriteFile(const std::string& path, const std::string& content);

bool Contains(std::string_view text, std::string_view part);
bool EndsWith(std::string_view text, std::string_view tail);
// How often `needle` occurs in `text`, overlapping occurrences included.
size_t Count(std::string_view text, std::string_view needle);
// The relative paths of a tree read by ReadTree.
std::set<std::string> Keys(const std::map<std::string, std::string>& files);
// Expects `parts` to appear in `text` in this order; `where` names the text in the failure.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts,
                   const std::string& where);

// The absolute path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);

}  // namespace quolm::testing
