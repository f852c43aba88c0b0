// Content sniffing of a file's first bytes (at most 512), by the WHATWG rules for a resource
// of unknown type, for files whose extension says nothing.
#pragma once

#include <string>
#include <string_view>

namespace quolm::deployment {

// The sniffed MIME type: HTML, XML and plain text carry "; charset=utf-8" (plain text also
// "utf-16be"/"utf-16le" by its byte order mark); binary data of no known signature is
// "application/octet-stream".
std::string SniffContentType(std::string_view head);

}  // namespace quolm::deployment
