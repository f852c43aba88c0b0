// Author-subdomain URLs of the hosted blogging platform Medium: "author.medium.com/post" is
// the same page as "medium.com/@author/post", and links are compared in the latter form.
#pragma once

#include <string_view>

#include "base/url.h"

namespace quolm::feeds::types::hosted {

inline constexpr std::string_view kPlatform = "medium";
inline constexpr std::string_view kDomain = "medium.com";

// The platform-domain form of an author-subdomain URL ("https://ann.medium.com/my-post/" gives
// "https://medium.com/@ann/my-post"); every other URL, including "www.medium.com" ones and
// paths that already begin with "/@", is returned unchanged.
base::Url URL(const base::Url& u);

}  // namespace quolm::feeds::types::hosted
