/*
 * Answers each lookup from a fixed table first and falls back to the types read from the system
 * file. Both tables hold lowercase keys with a leading dot, so the query is lowercased once and
 * then serves both. Each is built on first use and kept for the rest of the process.
 */
#include "devserver/mime_types.h"

#include <fstream>
#include <map>
#include <sstream>

namespace quolm::devserver {

namespace {

// Changes only the bytes A to Z, whatever the locale, so UTF-8 bytes in an extension pass through
// intact.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Web types whose form (charset parameter, current names) must not depend on the system table.
const std::map<std::string, std::string, std::less<>>& BuiltinTypes() {
  static const auto* types = new std::map<std::string, std::string, std::less<>>{
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return *types;
}

// Lines of "type ext ext ..."; '#' starts a comment. The first type named for an extension wins.
std::map<std::string, std::string, std::less<>>* LoadSystemTypes() {
  auto* types = new std::map<std::string, std::string, std::less<>>();
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string type;
    std::string ext;
    // A blank or comment-only line has no type and is skipped. "image/jpeg jpeg JPG # photo" adds
    // ".jpeg" and ".jpg".
    if (!(fields >> type)) continue;
    while (fields >> ext) types->emplace("." + AsciiLower(ext), type);
  }
  return types;
}

}  // namespace

std::string TypeByExtension(std::string_view ext) {
  if (ext.empty()) return "";
  std::string key = AsciiLower(ext);
  if (auto it = BuiltinTypes().find(key); it != BuiltinTypes().end()) return it->second;
  // Read only once an extension misses the built-in table; concurrent first callers wait for the
  // one load. Later edits to the file go unseen, and an unreadable file leaves the table empty.
  static const auto* system = LoadSystemTypes();
  if (auto it = system->find(key); it != system->end()) return it->second;
  return "";
}

}  // namespace quolm::devserver
