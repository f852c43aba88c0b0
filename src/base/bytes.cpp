/*
 * Splits integers into bytes and rebuilds them with shifts, so the host's own byte order plays no
 * part.
 */
#include "base/bytes.h"

namespace quolm::base {

namespace {

template <typename T>
void Append(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

template <typename T>
bool Read(std::string_view data, size_t& pos, T& value) {
  // Subtracting keeps this check from overflowing, as pos never passes data.size().
  if (data.size() - pos < sizeof(T)) return false;
  value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    // Goes through unsigned char, or a byte from 0x80 up could sign-extend and set the higher
    // bits.
    value |= static_cast<T>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
  }
  pos += sizeof(T);
  return true;
}

}  // namespace

void AppendU64(std::string& out, uint64_t value) { Append(out, value); }
void AppendU32(std::string& out, uint32_t value) { Append(out, value); }

void AppendText(std::string& out, std::string_view text) {
  AppendU64(out, text.size());
  out += text;
}

bool ByteReader::U64(uint64_t& value) { return Read(data_, pos_, value); }
bool ByteReader::U32(uint32_t& value) { return Read(data_, pos_, value); }

bool ByteReader::Text(std::string& text) {
  size_t start = pos_;
  uint64_t size = 0;
  // U64 has already moved pos_ past the length, so a text that is cut short must put it back.
  if (!U64(size) || size > data_.size() - pos_) {
    pos_ = start;
    return false;
  }
  text.assign(data_.substr(pos_, size));
  pos_ += size;
  return true;
}

}  // namespace quolm::base
