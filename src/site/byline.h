// The small records that websites and pages carry: bylines (authors), attachments (links and
// enclosures of a page) and the extra head links and meta elements of the settings file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "data/value.h"

namespace quolm::site {

struct Byline {
  std::string name;
  std::string username;
  std::string favicon;
  std::string href;
  std::string email;

  // All five keys, empty ones included.
  data::TemplateData TemplateData() const;
  // Reads the keys that hold strings; other keys and kinds are left empty. Nullopt when
  // `value` is not a map.
  static std::optional<Byline> FromValue(const data::Value& value);
  // The keys FromValue reads.
  static std::vector<std::string> Keys();
  // The stored form: `name` always, the others when not empty.
  data::TemplateData StoredData() const;
};
using Bylines = std::vector<Byline>;
data::Value BylinesTemplateData(const Bylines& bylines);

struct Attachment {
  std::string kind;               // "link", "file", "image", "video", "audio", "document"
  std::optional<base::Url> href;  // absent when empty
  data::TemplateData data;

  // The first string among quolmgraph.title, title, opengraph.title and twitter.title.
  std::string Title() const;
  // `kind`, `href` (empty text when absent) and `data`.
  data::TemplateData TemplateData() const;
  Attachment Clone() const;
  static std::optional<Attachment> FromValue(const data::Value& value);
};
using Attachments = std::vector<Attachment>;
data::Value AttachmentsTemplateData(const Attachments& attachments);

// An extra head element: attribute name to value, only non-empty values kept. The attribute
// names a settings file may give are listed in kLinkKeys and kMetaKeys.
using HTMLAttributes = std::map<std::string, std::string>;
extern const std::vector<std::string> kLinkKeys;
extern const std::vector<std::string> kMetaKeys;
// The known keys of each map entry of a list value that hold strings.
std::vector<HTMLAttributes> HTMLAttributesFromValue(const data::Value& value,
                                                    const std::vector<std::string>& keys);

}  // namespace quolm::site
