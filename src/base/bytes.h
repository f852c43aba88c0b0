// Records of fixed-width little-endian integers and length-prefixed texts, so that a file
// written by the program reads the same on any machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quolm::base {

void AppendU64(std::string& out, uint64_t value);
void AppendU32(std::string& out, uint32_t value);
// The text's length (AppendU64) followed by its bytes.
void AppendText(std::string& out, std::string_view text);

// Reads such a record; every length is checked against what is left, so damaged bytes never
// read out of bounds: a read that does not fit fails and leaves the position as it was.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}
  bool U64(uint64_t& value);
  bool U32(uint32_t& value);
  bool Text(std::string& text);
  bool done() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace quolm::base
