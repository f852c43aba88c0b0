#include "feeds/types/xmlns/fold.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace quolm::feeds::types::xmlns {

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = a[i], cb = b[j];
    if (ca < 0x80 && cb < 0x80) {
      // ASCII fast path; the Kelvin sign and long s fold to ASCII letters, but those are
      // multi-byte and take the general path below.
      if (ca != cb) {
        const unsigned char la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const unsigned char lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) return false;
      }
      ++i, ++j;
      continue;
    }
    size_t la = 0, lb = 0;
    const int32_t ra = base::DecodeRune(a, i, la);
    const int32_t rb = base::DecodeRune(b, j, lb);
    if (ra < 0 || rb < 0) {
      if (ra != rb || a.substr(i, la) != b.substr(j, lb)) return false;
    } else if (ra != rb &&
               u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += la, j += lb;
  }
  return i == a.size() && j == b.size();
}

}  // namespace quolm::feeds::types::xmlns
