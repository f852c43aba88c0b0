/*
 * Sends console lines to one replaceable stream. The same mutex covers replacing the stream and
 * writing to it, so once a replacement returns, no write is still using the old stream.
 */
#include "scripting/console_output.h"

#include <iostream>
#include <mutex>
#include <string>

namespace quolm::scripting {

namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

std::ostream* console_output = nullptr;  // guarded by ConsoleMutex()

}  // namespace

void SetConsoleOutput(std::ostream* output) {
  std::lock_guard lock(ConsoleMutex());
  console_output = output;
}

void WriteConsoleLine(std::string_view line) {
  // The line is assembled before locking, which keeps the allocation out of the critical section.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::lock_guard lock(ConsoleMutex());
  std::ostream& out = console_output != nullptr ? *console_output : std::cout;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace quolm::scripting
