/*
 * Picks a MIME type by comparing the head of a file with known signatures, where the first match
 * wins. SniffContentType tries markup, then document headers and byte order marks, then the
 * signatures in SniffBinary, and last looks for bytes that do not belong in text. The helpers work
 * on views of the caller's data and keep no state. Every input gets a type, even an empty one.
 */
#include "deployment/sniff.h"

#include <cstdint>

namespace quolm::deployment {

namespace {

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// A byte that never occurs in text.
bool IsBinaryByte(unsigned char c) {
  // The gaps in the ranges are tab, line feed, form feed, carriage return and escape (0x1B), which
  // text may hold; escape, for instance, begins terminal colour codes.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Converts ASCII letters only, whatever the locale; other bytes are compared as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The size test must come first, because substr throws when its start lies beyond the end. Four
// bytes "RIFF" tested at offset 8 are simply no match.
bool HasPrefixAt(std::string_view data, size_t at, std::string_view prefix) {
  return data.size() >= at + prefix.size() && data.substr(at, prefix.size()) == prefix;
}

// An HTML tag name at the start (after white space), case-insensitive, followed by a space or
// ">".
bool HtmlSignature(std::string_view data, size_t start, std::string_view tag) {
  // The extra 1 is the byte after the tag, which must be present: a head that ends right after
  // "<HTML" does not match.
  if (data.size() < start + tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    // Only the data is converted, so tags must be passed in upper case.
    if (Upper(data[start + i]) != tag[i]) return false;
  }
  // This byte keeps a short tag from matching a longer one: "<BODY>" tested against "<B" has "O"
  // here and fails. The order of the tag list therefore does not matter.
  char end = data[start + tag.size()];
  return end == ' ' || end == '>';
}

// Examines the box that opens an MP4 file: a big-endian length, "ftyp", the major brand at offset
// 8 and compatible brands from offset 16.
bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = (static_cast<unsigned char>(d[0]) << 24) |
                 (static_cast<unsigned char>(d[1]) << 16) |
                 (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[3]);
  // The whole box must lie within the head, which also keeps the loop below in bounds. 12 is the
  // smallest length that still holds the major brand.
  if (box > d.size() || box % 4 != 0 || box < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  // Three of a brand's four characters are compared, so "mp41" and "mp42" both match.
  if (d.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 hold a version, not a brand, and are skipped. A box of 24 has brands at 16 and
  // 20; a box of 12 or 16 has none to compare.
  for (size_t at = 16; at + 3 <= box; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// An empty result means that no signature matched. Patterns with a zero byte need the sv suffix: a
// plain literal would be cut at its first zero, and the icon pattern would become empty and match
// everything.
std::string_view SniffBinary(std::string_view d) {
  using namespace std::literals;
  // Images.
  if (HasPrefixAt(d, 0, "\x00\x00\x01\x00"sv) || HasPrefixAt(d, 0, "\x00\x00\x02\x00"sv)) {
    return "image/x-icon";
  }
  if (HasPrefixAt(d, 0, "BM")) return "image/bmp";
  if (HasPrefixAt(d, 0, "GIF87a") || HasPrefixAt(d, 0, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length and vary, so the container and the format at
  // offset 8 are compared separately, here and for AVI and WAVE below.
  if (HasPrefixAt(d, 0, "RIFF") && HasPrefixAt(d, 8, "WEBPVP")) return "image/webp";
  if (HasPrefixAt(d, 0, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (HasPrefixAt(d, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  // Audio and video.
  if (HasPrefixAt(d, 0, "FORM") && HasPrefixAt(d, 8, "AIFF")) return "audio/aiff";
  if (HasPrefixAt(d, 0, "ID3")) return "audio/mpeg";
  if (HasPrefixAt(d, 0, "OggS\x00"sv)) return "application/ogg";
  if (HasPrefixAt(d, 0, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (HasPrefixAt(d, 0, "RIFF") && HasPrefixAt(d, 8, "AVI ")) return "video/avi";
  if (HasPrefixAt(d, 0, "RIFF") && HasPrefixAt(d, 8, "WAVE")) return "audio/wave";
  if (IsMp4(d)) return "video/mp4";
  // These bytes open the EBML container, which Matroska files share, so they get this type too.
  if (HasPrefixAt(d, 0, "\x1A\x45\xDF\xA3")) return "video/webm";
  // Fonts.
  if (d.size() >= 36 && d.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (HasPrefixAt(d, 0, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (HasPrefixAt(d, 0, "OTTO")) return "font/otf";
  if (HasPrefixAt(d, 0, "ttcf")) return "font/collection";
  if (HasPrefixAt(d, 0, "wOFF")) return "font/woff";
  if (HasPrefixAt(d, 0, "wOF2")) return "font/woff2";
  // Archives.
  if (HasPrefixAt(d, 0, "\x1F\x8B\x08")) return "application/x-gzip";
  if (HasPrefixAt(d, 0, "PK\x03\x04")) return "application/zip";
  if (HasPrefixAt(d, 0, "Rar!\x1A\x07\x00"sv)) return "application/x-rar-compressed";
  return {};
}

}  // namespace

std::string SniffContentType(std::string_view head) {
  std::string_view d = head.substr(0, 512);
  size_t start = 0;
  while (start < d.size() && IsWhitespaceByte(static_cast<unsigned char>(d[start]))) ++start;
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (HtmlSignature(d, start, tag)) return "text/html; charset=utf-8";
  }
  // Like the HTML tags this may follow white space, but its case must match. The signatures below
  // have to fit from byte 0.
  if (HasPrefixAt(d, start, "<?xml")) return "text/xml; charset=utf-8";
  if (HasPrefixAt(d, 0, "%PDF-")) return "application/pdf";
  if (HasPrefixAt(d, 0, "%!PS-Adobe-")) return "application/postscript";
  // The byte order marks must be tested before the scan for binary bytes: UTF-16 stores "A" as
  // 0x41 and a zero byte, which would make such text application/octet-stream.
  if (HasPrefixAt(d, 0, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (HasPrefixAt(d, 0, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (HasPrefixAt(d, 0, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (std::string_view type = SniffBinary(d); !type.empty()) return std::string(type);
  // A single binary byte anywhere in the head decides. An empty head skips the loop and counts as
  // plain text.
  for (char c : d) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace quolm::deployment
