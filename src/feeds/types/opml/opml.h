// The OPML outline document that data files may hold: its model, XML reading and indented
// writing, its JSON form (whose keys are what templates see), validation and head dates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "data/value.h"
#include "feeds/types/xmlns/extension.h"

namespace quolm::feeds::types::opml {

// A time together with an error: a date that cannot be read still gives a usable time.
struct ParsedDate {
  base::Time time;
  base::Error error;
};

struct Outline {
  std::string text;
  std::string type;
  std::string title;
  std::string description;
  std::string html_url;
  std::string xml_url;
  std::string created;
  std::string category;
  std::string version;
  std::vector<Outline> outlines;
  bool is_comment = false;
  bool is_breakpoint = false;
  std::string favicon_url;
  std::string audio_url;
  std::string video_url;
  // Child elements of other namespaces, kept when reading; never written.
  xmlns::Extensions extensions;

  // "outline.text is required" when `text` is empty.
  base::Error Validate() const;
};

struct Head {
  std::string title;
  std::string owner_id;
  std::string owner_name;
  std::string owner_email;
  std::string date_created;
  std::string date_modified;
  xmlns::Extensions extensions;
};

struct Body {
  std::vector<Outline> outlines;
  xmlns::Extensions extensions;
};

struct OPML {
  // The root element's name as read; written to JSON as {"Space": ..., "Local": ...}.
  xmlns::Name xml_name{"", "opml"};
  std::string version;
  Head head;
  Body body;

  // Reads a document; elements and attributes the model does not name are ignored, except
  // that child elements of other namespaces in head, body and outlines become extensions.
  base::Error Unmarshal(std::string_view bytes);
  // Sets `version` to "2.0" when empty, then writes the declaration line and the document,
  // every line starting with `prefix` and indented by `indent` per level.
  base::Result<std::string> MarshalIndent(std::string_view prefix, std::string_view indent);

  // The JSON form as a value (sorted keys when encoded).
  data::Value ToValue() const;
  base::Result<std::string> ToJSON() const;
  base::Result<std::string> ToJSONIndented(std::string_view prefix, std::string_view indent) const;

  // Each top-level outline needs a text; nested ones are not checked.
  base::Error Validate() const;

  // The head dates: the current time for an empty value; the current time and "failed to
  // parse date: %s" when no accepted form matches.
  ParsedDate DateCreated() const;
  ParsedDate DateModified() const;
};

// The date forms OPML heads use (RFC 822 and RFC 1123, with and without weekday, with zone
// abbreviation or numeric offset). `now` is what an empty or unparsable value gives.
ParsedDate ParseDate(std::string_view value, const base::Time& now);

}  // namespace quolm::feeds::types::opml
