/*
 * Looks up a file extension in a map that is built on the first lookup and only read afterwards.
 * The map merges the system's list with the built-in table, and both use lower-case keys that
 * start with a dot. The lookup lower-cases its argument to match and then adds the charset if the
 * caller asks for a header value.
 */
#include "base/media_types.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/text.h"

namespace quolm::base {

namespace {

// The web's common types, which must not depend on the machine: the table wins over the
// system's list. JavaScript is text/javascript, XML application/xml and icons image/x-icon,
// as browsers and the HTTP specifications name them today.
constexpr std::pair<std::string_view, std::string_view> kTable[] = {
    {".3g2", "video/3gpp2"},
    {".3gp", "video/3gpp"},
    {".aac", "audio/aac"},
    {".aif", "audio/aiff"},
    {".aiff", "audio/aiff"},
    {".amr", "audio/amr"},
    {".apng", "image/apng"},
    {".avi", "video/x-msvideo"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".epub", "application/epub+zip"},
    {".flac", "audio/flac"},
    {".flv", "video/x-flv"},
    {".gif", "image/gif"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jp2", "image/jp2"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".jxl", "image/jxl"},
    {".m2ts", "video/mp2t"},
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".m4a", "audio/mp4"},
    {".m4v", "video/mp4"},
    {".md", "text/markdown"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mjs", "text/javascript"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".svgz", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ts", "video/mp2t"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".wmv", "video/x-ms-wmv"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "application/xml"},
    {".zip", "application/zip"},
};

// The system's list: lines of "type ext ext ..." where '#' starts a comment; the first type
// named for an extension wins. Then the table over it. Read once.
const std::unordered_map<std::string, std::string>& Types() {
  // A function-local static is initialized once even when threads race for the first call. The map
  // is never deleted, so it stays usable while other static objects are destroyed at exit.
  static const auto* const types = [] {
    auto* out = new std::unordered_map<std::string, std::string>();
    // If the file cannot be opened, the loop reads nothing and the table alone fills the map.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream fields(line);
      std::string type;
      // Blank lines, and lines that held only a comment, have no first field.
      if (!(fields >> type)) continue;
      // emplace leaves an existing key alone, which is what makes the first type win. The list
      // names extensions without a dot, so it is added here.
      for (std::string ext; fields >> ext;) out->emplace("." + AsciiLowerCase(ext), type);
    }
    // Assignment overwrites, unlike the emplace above: whatever the system says of .ts, it ends as
    // video/mp2t.
    for (const auto& [ext, type] : kTable) (*out)[std::string(ext)] = std::string(type);
    return out;
  }();
  return *types;
}

bool IsUtf8Text(std::string_view type) {
  return type.starts_with("text/") || type == "application/xml";
}

}  // namespace

std::string MediaTypeByExtension(std::string_view ext, MediaTypeForm form) {
  if (ext.empty()) return std::string();
  // An extension passed without its dot, such as "css", finds nothing, since the keys hold the
  // dot.
  auto found = Types().find(AsciiLowerCase(ext));
  if (found == Types().end()) return std::string();
  // For example, ".js" gives "text/javascript; charset=utf-8" in this form, while ".json" stays
  // "application/json".
  if (form == MediaTypeForm::kContentType && IsUtf8Text(found->second)) {
    return found->second + "; charset=utf-8";
  }
  return found->second;
}

}  // namespace quolm::base
