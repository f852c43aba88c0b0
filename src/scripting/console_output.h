// Where plugin `console` lines go: one process-wide writer (standard output by default),
// guarded by the console lock that also serialises every write.
#pragma once

#include <ostream>
#include <string_view>

namespace quolm::scripting {

// Replaces the console output; null means standard output. The stream must outlive its use.
void SetConsoleOutput(std::ostream* output);

// Writes `line` and a line break as one whole write.
void WriteConsoleLine(std::string_view line);

}  // namespace quolm::scripting
