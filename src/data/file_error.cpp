#include "data/file_error.h"

#include <cctype>
#include <string>

namespace quolm::data {

namespace {

// Reads the decimal number at `pos` and moves past it; false when there is none.
bool ReadNumber(std::string_view text, size_t& pos, std::string_view& number) {
  const size_t start = pos;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  number = text.substr(start, pos - start);
  return !number.empty();
}

bool Consume(std::string_view text, size_t& pos, std::string_view part) {
  if (text.substr(pos, part.size()) != part) return false;
  pos += part.size();
  return true;
}

// "line:rest" of a YAML reader message, or "" when it names no line.
std::string YAMLPosition(std::string_view message) {
  size_t pos = 0;
  std::string_view line;
  if (!Consume(message, pos, "yaml: line ") || !ReadNumber(message, pos, line) ||
      !Consume(message, pos, ": ")) {
    return "";
  }
  return std::string(line) + ": " + std::string(message.substr(pos));
}

// "line:column: rest" of a JSON reader message, or "" when it names no position.
std::string JSONPosition(std::string_view message) {
  size_t pos = 0;
  std::string_view line;
  std::string_view column;
  if (!Consume(message, pos, "json: parse error at line ") || !ReadNumber(message, pos, line) ||
      !Consume(message, pos, ", column ") || !ReadNumber(message, pos, column) ||
      !Consume(message, pos, ": ")) {
    return "";
  }
  return std::string(line) + ":" + std::string(column) + ": " + std::string(message.substr(pos));
}

}  // namespace

base::Error InFile(std::string_view file, const base::Error& reader_error) {
  const std::string& message = reader_error.message();
  std::string at = YAMLPosition(message);
  if (at.empty()) at = JSONPosition(message);
  std::string text = std::string(file) + (at.empty() ? ": " + message : ":" + at);
  return base::Error::Wrapped(std::move(text), reader_error);
}

}  // namespace quolm::data
