/*
 * Checks that top-level outlines have a text, and turns the head's date strings into times with
 * the current time as fallback.
 */
#include "feeds/types/opml/opml.h"

#include <array>

namespace quolm::feeds::types::opml {
namespace {

// Tried in this order; the first that parses wins.
constexpr std::array<std::string_view, 8> kDateLayouts = {
    "Mon, 02 Jan 06 15:04 MST",        "02 Jan 06 15:04 MST",
    "Mon, 02 Jan 06 15:04 -0700",      "02 Jan 06 15:04 -0700",
    "Mon, 02 Jan 2006 15:04:05 MST",   "02 Jan 2006 15:04:05 MST",
    "Mon, 02 Jan 2006 15:04:05 -0700", "02 Jan 2006 15:04:05 -0700",
};

}  // namespace

base::Error Outline::Validate() const {
  if (text.empty()) return base::Error::New("outline.text is required");
  return {};
}

base::Error OPML::Validate() const {
  for (const Outline& outline : body.outlines) {
    if (base::Error err = outline.Validate()) return err;
  }
  return {};
}

ParsedDate ParseDate(std::string_view value, const base::Time& now) {
  // An empty value gives `now` without an error; an unreadable one gives `now` with an error,
  // which is how a caller tells the two apart.
  if (value.empty()) return {now, {}};
  for (std::string_view layout : kDateLayouts) {
    auto parsed = base::ParseLayout(layout, value);
    if (parsed.ok()) return {std::move(parsed).value(), {}};
  }
  return {now, base::Error::New("failed to parse date: " + std::string(value))};
}

// The clock is read on each call, so for an empty or unreadable date two calls can give different
// times.
ParsedDate OPML::DateCreated() const { return ParseDate(head.date_created, base::Now()); }

ParsedDate OPML::DateModified() const { return ParseDate(head.date_modified, base::Now()); }

}  // namespace quolm::feeds::types::opml
