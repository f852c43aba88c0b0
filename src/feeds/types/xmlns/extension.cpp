/*
 * Looks up stored extension elements and attributes by name, ignoring case. The attribute methods
 * rest on FindAttr and the keyed element lookups on GetProperty, to which the getters for single
 * vocabularies add a fixed namespace. Element lookups hand out pointers into the stored lists,
 * while text and attribute values are returned as copies.
 */
#include "feeds/types/xmlns/extension.h"

#include "base/fold.h"
#include "base/text.h"

namespace quolm::feeds::types::xmlns {

using base::EqualFold;
namespace {

// Returns a pointer so that an attribute with an empty value differs from a missing one.
// HasAttribute keeps that difference; GetAttribute gives "" for both.
const Attr* FindAttr(const std::vector<Attr>& attrs, std::string_view name) {
  for (const Attr& attr : attrs) {
    if (EqualFold(attr.name.local, name)) return &attr;
  }
  return nullptr;
}

}  // namespace

bool Extension::HasAttribute(std::string_view name) const {
  return FindAttr(attrs, name) != nullptr;
}

std::string Extension::GetAttribute(std::string_view name) const {
  const Attr* attr = FindAttr(attrs, name);
  return attr ? attr->value : std::string();
}

base::Result<int64_t> Extension::GetAttributeInt(std::string_view name) const {
  const std::string value = GetAttribute(name);
  if (auto n = base::ParseInt(value)) return *n;
  // The message of the integer parser the feed formats have always reported.
  return base::Error::New("strconv.Atoi: parsing " + base::Quote(value) + ": invalid syntax");
}

bool Extensions::HasProperty(std::string_view space,
                             const std::vector<std::string_view>& keys) const {
  // GetProperty gives null when there are no keys, so this question needs its own scan.
  if (keys.empty()) {
    for (const Extension& e : items) {
      if (EqualFold(e.xml_name.space, space)) return true;
    }
    return false;
  }
  return GetProperty(space, keys) != nullptr;
}

const Extension* Extensions::GetProperty(std::string_view space,
                                         const std::vector<std::string_view>& keys) const {
  const Extensions* list = this;
  const Extension* found = nullptr;
  // Goes down one level per key. For {"group", "content"} the first pass takes the first "group"
  // and the second searches its children for "content". There is no going back: if that group has
  // no "content", the result is null even when a later group has one.
  for (std::string_view key : keys) {
    // Without this reset a key that matches nothing would return the element found for the key
    // before it.
    found = nullptr;
    for (const Extension& e : list->items) {
      if (EqualFold(e.xml_name.space, space) && EqualFold(e.xml_name.local, key)) {
        found = &e;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    list = &found->extensions;
  }
  return found;
}

std::string Extensions::GetPropertyString(std::string_view space, std::string_view name) const {
  const Extension* e = GetProperty(space, {name});
  return e ? e->text : std::string();
}

// The match is on the namespace URI, so the prefix a feed chose does not matter. An undeclared
// prefix is stored as its own namespace and is not found here.
const Extension* Extensions::GetItunesMetadata(std::string_view name) const {
  return GetProperty(kItunesNamespace, {name});
}
const Extension* Extensions::GetPodcastIndexMetadata(std::string_view name) const {
  return GetProperty(kPodcastIndexNamespace, {name});
}
const Extension* Extensions::GetGooglePlayMetadata(std::string_view name) const {
  return GetProperty(kGooglePlayNamespace, {name});
}
const Extension* Extensions::GetYahooMediaRSSMetadata(std::string_view name) const {
  return GetProperty(kYahooMediaRSSNamespace, {name});
}
const Extension* Extensions::GetRSSContentMetadata(std::string_view name) const {
  return GetProperty(kRSSContentNamespace, {name});
}
const Extension* Extensions::GetDublinCoreMetadata(std::string_view name) const {
  return GetProperty(kDublinCoreNamespace, {name});
}

}  // namespace quolm::feeds::types::xmlns
