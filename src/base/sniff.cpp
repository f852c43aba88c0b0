#include "base/sniff.h"

#include <array>
#include <cstdint>

namespace quolm::base {

namespace {

using Bytes = std::string_view;

// One byte-pattern row: the input matches when, byte by byte, input & mask == pattern. An empty
// mask means all bits count. Markup rows may be preceded by white space and must be followed
// by a byte that ends a tag name.
struct Signature {
  Bytes pattern;
  Bytes mask;
  bool skip_space = false;
  bool tag_terminated = false;
  std::string_view type;
};

bool IsSpace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool Matches(const Signature& s, Bytes in) {
  size_t at = 0;
  if (s.skip_space) {
    while (at < in.size() && IsSpace(static_cast<unsigned char>(in[at]))) ++at;
  }
  if (in.size() - at < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    unsigned char mask = s.mask.empty() ? 0xFF : static_cast<unsigned char>(s.mask[i]);
    if ((static_cast<unsigned char>(in[at + i]) & mask) != static_cast<unsigned char>(s.pattern[i]))
      return false;
  }
  if (!s.tag_terminated) return true;
  at += s.pattern.size();
  return at < in.size() && (in[at] == ' ' || in[at] == '>');
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Letters are matched in either case: the mask clears the bit that tells them apart.
constexpr Signature Tag(Bytes pattern, Bytes mask) { return {pattern, mask, true, true, kHtml}; }

using namespace std::literals;

// Markup and documents whose scripts a browser would run or render.
const std::array kScriptable = {
    Tag("<!DOCTYPE HTML", "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF"),
    Tag("<HTML", "\xFF\xDF\xDF\xDF\xDF"),
    Tag("<HEAD", "\xFF\xDF\xDF\xDF\xDF"),
    Tag("<SCRIPT", "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"),
    Tag("<IFRAME", "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"),
    Tag("<H1", "\xFF\xDF\xFF"),
    Tag("<DIV", "\xFF\xDF\xDF\xDF"),
    Tag("<FONT", "\xFF\xDF\xDF\xDF\xDF"),
    Tag("<TABLE", "\xFF\xDF\xDF\xDF\xDF\xDF"),
    Tag("<A", "\xFF\xDF"),
    Tag("<STYLE", "\xFF\xDF\xDF\xDF\xDF\xDF"),
    Tag("<TITLE", "\xFF\xDF\xDF\xDF\xDF\xDF"),
    Tag("<B", "\xFF\xDF"),
    Tag("<BODY", "\xFF\xDF\xDF\xDF\xDF"),
    Tag("<BR", "\xFF\xDF\xDF"),
    Tag("<P", "\xFF\xDF"),
    Tag("<!--", ""),
    Signature{"<?xml", "", true, false, "text/xml; charset=utf-8"},
    Signature{"%PDF-", "", false, false, "application/pdf"},
};

// PostScript and byte-order marks.
const std::array kDocuments = {
    Signature{"%!PS-Adobe-", "", false, false, "application/postscript"},
    Signature{"\xFE\xFF", "", false, false, "text/plain; charset=utf-16be"},
    Signature{"\xFF\xFE", "", false, false, "text/plain; charset=utf-16le"},
    Signature{"\xEF\xBB\xBF", "", false, false, "text/plain; charset=utf-8"},
};

const std::array kImages = {
    Signature{"\x00\x00\x01\x00"sv, "", false, false, "image/x-icon"},
    Signature{"\x00\x00\x02\x00"sv, "", false, false, "image/x-icon"},
    Signature{"BM", "", false, false, "image/bmp"},
    Signature{"GIF87a", "", false, false, "image/gif"},
    Signature{"GIF89a", "", false, false, "image/gif"},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false,
              "image/webp"},
    Signature{"\x89PNG\x0D\x0A\x1A\x0A", "", false, false, "image/png"},
    Signature{"\xFF\xD8\xFF", "", false, false, "image/jpeg"},
};

const std::array kAudioVideo = {
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "audio/aiff"},
    Signature{"ID3", "", false, false, "audio/mpeg"},
    Signature{"OggS\x00"sv, "", false, false, "application/ogg"},
    Signature{"MThd\x00\x00\x00\x06"sv, "", false, false, "audio/midi"},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "video/avi"},
    Signature{"RIFF\x00\x00\x00\x00"
              "WAVE"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "audio/wave"},
};

const std::array kFonts = {
    Signature{"\x00\x01\x00\x00"sv, "", false, false, "font/ttf"},
    Signature{"OTTO", "", false, false, "font/otf"},
    Signature{"ttcf", "", false, false, "font/collection"},
    Signature{"wOFF", "", false, false, "font/woff"},
    Signature{"wOF2", "", false, false, "font/woff2"},
};

const std::array kArchives = {
    Signature{"\x1F\x8B\x08", "", false, false, "application/x-gzip"},
    Signature{"PK\x03\x04", "", false, false, "application/zip"},
    Signature{"Rar \x1A\x07\x00"sv, "", false, false, "application/x-rar-compressed"},
};

template <size_t N>
std::string_view FirstMatch(const std::array<Signature, N>& table, Bytes in) {
  for (const auto& s : table) {
    if (Matches(s, in)) return s.type;
  }
  return {};
}

uint8_t At(Bytes in, size_t i) { return static_cast<uint8_t>(in[i]); }

// An ISO base media file whose first box is "ftyp" naming an "mp4" brand, major or compatible.
bool IsMp4(Bytes in) {
  if (in.size() < 12) return false;
  uint32_t box_size = (uint32_t{At(in, 0)} << 24) | (uint32_t{At(in, 1)} << 16) |
                      (uint32_t{At(in, 2)} << 8) | uint32_t{At(in, 3)};
  if (in.size() < box_size || box_size % 4 != 0) return false;
  if (in.substr(4, 4) != "ftyp") return false;
  if (in.substr(8, 3) == "mp4") return true;
  for (size_t read = 16; read < box_size && read + 3 <= in.size(); read += 4) {
    if (in.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// An EBML document (1A 45 DF A3) whose DocType element (42 82) says "webm", possibly after
// zero padding, within the first 38 bytes.
bool IsWebm(Bytes in) {
  if (in.size() < 4 || in.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t iter = 4; iter < in.size() && iter < 38; ++iter) {
    if (iter + 1 >= in.size() || At(in, iter) != 0x42 || At(in, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= in.size()) return false;
    // A variable-size integer is as long as its first byte has leading zero bits, plus one.
    size_t number_size = 1;
    for (uint8_t mask = 0x80; number_size < 8 && (At(in, iter) & mask) == 0; mask >>= 1) {
      ++number_size;
    }
    iter += number_size;
    if (iter + 4 > in.size()) return false;
    while (iter < in.size() && At(in, iter) == 0) ++iter;
    return in.substr(iter).substr(0, 4) == "webm";
  }
  return false;
}

// An MPEG audio layer III frame header at `s`; sets the frame's length in bytes.
bool Mp3Header(Bytes in, size_t s, size_t* frame_size) {
  static constexpr std::array<int, 16> kMpeg1Rates = {
      0,      32000,  40000,  48000,  56000,  64000,  80000,  96000,
      112000, 128000, 160000, 192000, 224000, 256000, 320000, 0};
  static constexpr std::array<int, 16> kMpeg25Rates = {0,      8000,   16000,  24000, 32000, 40000,
                                                       48000,  56000,  64000,  80000, 96000, 112000,
                                                       128000, 144000, 160000, 0};
  static constexpr std::array<int, 3> kSampleRates = {44100, 48000, 32000};
  if (in.size() < s + 4) return false;
  if (At(in, s) != 0xFF || (At(in, s + 1) & 0xE0) != 0xE0) return false;
  if (((At(in, s + 1) & 0x06) >> 1) != 1) return false;  // layer III
  int rate_index = (At(in, s + 2) & 0xF0) >> 4;
  if (rate_index == 15) return false;
  int sample_index = (At(in, s + 2) & 0x0C) >> 2;
  if (sample_index == 3) return false;
  int version = (At(in, s + 1) & 0x18) >> 3;
  int bit_rate = (version & 0x01) != 0 ? kMpeg1Rates[rate_index] : kMpeg25Rates[rate_index];
  int scale = version == 1 ? 72 : 144;
  size_t size = static_cast<size_t>(bit_rate * scale / kSampleRates[sample_index]);
  if ((At(in, s + 2) & 0x02) != 0) ++size;
  *frame_size = size;
  return true;
}

// MPEG audio without an ID3 tag: two consecutive frame headers.
bool IsMp3WithoutId3(Bytes in) {
  size_t size = 0;
  if (!Mp3Header(in, 0, &size)) return false;
  if (size < 4 || size > in.size()) return false;
  size_t next = 0;
  return Mp3Header(in, size, &next);
}

}  // namespace

std::string_view SniffContentType(std::string_view header) {
  Bytes in = header.substr(0, kSniffLength);
  std::string_view type = FirstMatch(kScriptable, in);
  if (type.empty()) type = FirstMatch(kDocuments, in);
  if (type.empty()) type = FirstMatch(kImages, in);
  if (type.empty()) type = FirstMatch(kAudioVideo, in);
  if (!type.empty()) return type;
  if (IsMp4(in)) return "video/mp4";
  if (IsWebm(in)) return "video/webm";
  if (IsMp3WithoutId3(in)) return "audio/mpeg";
  // Embedded OpenType: the magic number "LP" after 34 bytes of header fields.
  if (in.size() >= 36 && in.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  type = FirstMatch(kFonts, in);
  if (type.empty()) type = FirstMatch(kArchives, in);
  if (!type.empty()) return type;
  for (char c : in) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace quolm::base
