// Media types by file extension: one table of the web's common types, then the system's
// /etc/mime.types for the rest, so that every part of the program names a file's type alike.
#pragma once

#include <string>
#include <string_view>

namespace quolm::base {

// How a type is written for its use.
enum class MediaTypeForm {
  // The type alone ("text/css"): feed enclosures and link metadata.
  kBare,
  // The type with "; charset=utf-8" for the text types the program serves and uploads as UTF-8
  // (text/* and application/xml): HTTP Content-Type headers.
  kContentType,
};

// The type of a file extension (with its dot, any case), or "" when neither the table nor the
// system's list knows it.
std::string MediaTypeByExtension(std::string_view ext, MediaTypeForm form = MediaTypeForm::kBare);

}  // namespace quolm::base
