/*
 * Makes random UUIDs through libuuid and checks UUID text by its length, hyphen places and hex
 * digits, without looking at the version.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

#include <string_view>

namespace quolm::base {

std::string NewUuid() {
  uuid_t id;
  // Version 4 from the kernel's random source, never the time-and-MAC form.
  uuid_generate_random(id);
  // Room for 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quolm::base
