// Media types by extension: the web's common types in both forms, case, and what is unknown.
#include "base/media_types.h"

#include <gtest/gtest.h>

#include <string>

namespace quolm::base {
namespace {

// Each row gives an extension, its bare type and the form for a Content-Type header. Text types
// and XML gain a charset there, while JSON and SVG stay bare. Upper-case extensions are found as
// well, and an empty or unknown extension gives an empty string in both forms rather than an
// error.
TEST(MediaTypes, TheTableNamesEachCommonTypeInBothForms) {
  struct Case {
    const char* ext;
    const char* bare;
    const char* content_type;
  } cases[] = {
      {".html", "text/html", "text/html; charset=utf-8"},
      {".HTM", "text/html", "text/html; charset=utf-8"},
      {".css", "text/css", "text/css; charset=utf-8"},
      {".js", "text/javascript", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript", "text/javascript; charset=utf-8"},
      {".json", "application/json", "application/json"},
      {".xml", "application/xml", "application/xml; charset=utf-8"},
      {".md", "text/markdown", "text/markdown; charset=utf-8"},
      {".txt", "text/plain", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml", "image/svg+xml"},
      {".ico", "image/x-icon", "image/x-icon"},
      {".PNG", "image/png", "image/png"},
      {".webp", "image/webp", "image/webp"},
      {".woff2", "font/woff2", "font/woff2"},
      {".mp3", "audio/mpeg", "audio/mpeg"},
      {".wasm", "application/wasm", "application/wasm"},
      {"", "", ""},
      {".no-such-extension", "", ""},
  };
  for (const Case& c : cases) {
    // Without a second argument the lookup returns the bare type.
    EXPECT_EQ(MediaTypeByExtension(c.ext), c.bare) << c.ext;
    // The unknown rows matter here too: no charset may be added to an empty type.
    EXPECT_EQ(MediaTypeByExtension(c.ext, MediaTypeForm::kContentType), c.content_type) << c.ext;
  }
}

}  // namespace
}  // namespace quolm::base
