// Content sniffing: every signature kind, the markup rules (case, leading white space, the byte
// that ends a tag), and the text/binary decision.
#include "base/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace quolm::base {
namespace {

using namespace std::literals;

// The name identifies a row in a failure message, since many inputs are not printable. The input
// is a std::string so that it can hold NUL bytes.
struct Case {
  std::string name;
  std::string input;
  std::string type;
};

// The three results that recur; the other types are written out in the rows.
const char kHtml[] = "text/html; charset=utf-8";
const char kText[] = "text/plain; charset=utf-8";
const char kBinary[] = "application/octet-stream";

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// An MPEG-1 layer III frame header at 128 kbit/s and 44.1 kHz: 417 bytes per frame.
const std::string kMp3Frame = "\xFF\xFB\x90\x00"s;

// Two frames in a row. The first is 4 header bytes and 413 of filling, 417 in all, so the second
// header stands exactly where the first says the next frame begins. Without ID3 data the format is
// recognised by finding that second header.
std::string Mp3Stream() {
  std::string s = kMp3Frame + std::string(413, '\x55');
  return s + kMp3Frame + std::string(20, '\x55');
}

// Builds a file type box followed by an empty "free" box. Both brands must be four bytes long:
// size, "ftyp", major brand, version, "isom" and the compatible brand make 6 * 4 = 24 bytes, the
// 0x18 in the first field. "isom" alone does not stand for MP4 in these tests, so one of the
// arguments has to.
std::string Mp4(std::string major, std::string compatible) {
  std::string box =
      "\x00\x00\x00\x18"s + "ftyp" + major + "\x00\x00\x02\x00"s + "isom" + compatible;
  return box + "\x00\x00\x00\x08"s + "free";
}

// Builds the start of a WebM header. The padding goes directly before the document type, which
// must still be found behind NUL bytes.
std::string Webm(std::string padding) {
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84"s + padding + "webm\x42\x87";
}

// Each row holds just enough bytes for its signature. Literals with a NUL inside need the s
// suffix; without it the string would end at the first NUL and the row would test something
// shorter. Several signatures share a beginning, such as the RIFF ones, and are told apart by the
// bytes after the size field.
TEST(SniffContentType, RecognisesEverySignature) {
  const Case cases[] = {
      // Markup: each tag, any case, after white space, ended by a space or ">".
      {"doctype", "<!DOCTYPE html>", kHtml},
      {"doctype lower case", "<!doctype HTML>", kHtml},
      {"html", "<HTML>", kHtml},
      {"head", "<head>", kHtml},
      {"script", "<script src=x>", kHtml},
      {"iframe", "<iframe>", kHtml},
      {"h1", "<h1>Title", kHtml},
      {"div", "<div>", kHtml},
      {"font", "<font>", kHtml},
      {"table", "<table>", kHtml},
      {"a", "<a href=x>", kHtml},
      {"style", "<style>", kHtml},
      {"title", "<title>", kHtml},
      {"b", "<b>bold", kHtml},
      {"body", "<BODY>", kHtml},
      {"br", "<br>", kHtml},
      {"p", "<p>text", kHtml},
      {"comment", "<!-- note -->", kHtml},
      {"markup after white space", " \t\r\n\f<html>", kHtml},
      {"xml", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"xml after white space", "\n  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", kText},
      // Images.
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
      {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      // Audio and video.
      {"aiff",
       "FORM\x00\x00\x10\x00"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi",
       "RIFF\x00\x10\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"wave", "RIFF\x24\x08\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4 major brand", Mp4("mp42", "avc1"), "video/mp4"},
      {"mp4 compatible brand", Mp4("isom", "mp41"), "video/mp4"},
      {"webm", Webm(""), "video/webm"},
      {"webm padded doc type", Webm("\x00\x00"s), "video/webm"},
      {"mp3 without id3", Mp3Stream(), "audio/mpeg"},
      // Fonts.
      {"embedded opentype", Zeros(34) + "LP" + Zeros(4), "application/vnd.ms-fontobject"},
      {"truetype", "\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0B"s, "font/otf"},
      {"collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      // Archives.
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar \x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SniffContentType(c.input), c.type) << c.name;
  }
}

// Without a signature, one control byte that does not occur in text makes the input binary. Tab,
// line feed, form feed, carriage return and escape are permitted, and bytes from 0x80 up count as
// text even when they are not valid UTF-8. Empty input is text.
TEST(SniffContentType, DecidesTextOrBinaryWhenNoSignatureMatches) {
  const Case cases[] = {
      {"plain ascii", "hello, world\n", kText},
      {"utf-8 text", "grüße, 日本\n", kText},
      {"form feed, escape and tabs are text", "a\f\x1B\tb\r\n", kText},
      {"high bytes alone are text", "\xC3\x28\xFF", kText},
      {"nul byte", "abc\x00"s, kBinary},
      {"vertical tab", "a\x0B", kBinary},
      {"control 0x1C", "a\x1C", kBinary},
      {"control 0x0E", "\x0E", kBinary},
      {"empty", "", kText},
      // Near misses of the signatures.
      {"tag name without terminator", "<html", kText},
      {"tag name with another byte after", "<bx>", kText},
      {"unknown tag", "<section>", kText},
      {"tab does not end a tag", "<p\t", kText},
      {"pdf after white space", " %PDF-", kText},
      {"riff of another kind", "RIFF\x00\x00\x00\x00XXXX"s, kBinary},
      {"mp4 box size not a multiple of four",
       "\x00\x00\x00\x17"
       "ftypmp42\x00\x00\x00\x00isom"s,
       kBinary},
      {"webm without doc type", "\x1A\x45\xDF\xA3\x80\x80\x80\x80"s, kBinary},
      {"one mp3 frame header only", kMp3Frame + "\x00\x00"s, kBinary},
  };
  // A near miss falls back on the same rule, so its result depends on its bytes: "<html" is text,
  // while a RIFF header with NUL bytes in its size is binary.
  for (const auto& c : cases) {
    EXPECT_EQ(SniffContentType(c.input), c.type) << c.name;
  }
}

// Bytes after the first 512 have no influence, whether on the text decision or on a signature.
TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  // The NUL is at index 512, just outside; in the next line it is at index 511, the last byte
  // looked at.
  EXPECT_EQ(SniffContentType(text + "\x00"s), kText);
  EXPECT_EQ(SniffContentType(std::string(511, 'a') + "\x00"s), kBinary);
  // White space before markup counts against the limit too.
  EXPECT_EQ(SniffContentType(std::string(300, ' ') + "<html>"), kHtml);
  // Only "<htm" fits: 508 spaces leave room for four bytes, so the tag is incomplete and the input
  // is text. With 300 spaces the whole tag lies inside.
  EXPECT_EQ(SniffContentType(std::string(508, ' ') + "<html>"), kText);
}

}  // namespace
}  // namespace quolm::base
