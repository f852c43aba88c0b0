/*
 * Builds the JSON form of an OPML document as nested plain maps and lists. ToValue makes the tree
 * and both encoders start from it, so the compact and the indented text carry the same data. Empty
 * strings and false flags are left out, while "opml", "head" and "body" are present even for an
 * empty document.
 */
#include "data/json.h"

#include "base/error.h"
#include "feeds/types/opml/opml.h"

namespace quolm::feeds::types::opml {
namespace {

using data::ListKind;
using data::TemplateData;
using data::Value;

void PutOptional(TemplateData& map, const char* key, const std::string& text) {
  if (!text.empty()) map.Put(key, Value(text));
}

// Calls itself for the children, so the maps nest as deep as the outline tree.
Value OutlineValue(const Outline& o) {
  TemplateData map = TemplateData::NewPlain();
  PutOptional(map, "text", o.text);
  PutOptional(map, "type", o.type);
  PutOptional(map, "title", o.title);
  PutOptional(map, "description", o.description);
  PutOptional(map, "htmlUrl", o.html_url);
  PutOptional(map, "xmlUrl", o.xml_url);
  PutOptional(map, "created", o.created);
  PutOptional(map, "category", o.category);
  PutOptional(map, "version", o.version);
  // An outline without children gets no "outlines" key, unlike the body, whose list is put in even
  // when empty.
  if (!o.outlines.empty()) {
    std::vector<Value> items;
    items.reserve(o.outlines.size());
    for (const Outline& child : o.outlines) items.push_back(OutlineValue(child));
    map.Put("outlines", Value::List(ListKind::kGeneric, std::move(items)));
  }
  if (o.is_comment) map.Put("isComment", Value(true));
  if (o.is_breakpoint) map.Put("isBreakpoint", Value(true));
  PutOptional(map, "faviconUrl", o.favicon_url);
  PutOptional(map, "audioUrl", o.audio_url);
  PutOptional(map, "videoUrl", o.video_url);
  return Value(map);
}

}  // namespace

Value OPML::ToValue() const {
  TemplateData name = TemplateData::NewPlain();
  name.Put("Space", Value(xml_name.space));
  name.Put("Local", Value(xml_name.local));

  // Head keys are spelled with underscores, as in "owner_id", where the XML element is "ownerId"
  // and outline keys look like "htmlUrl". Templates see these spellings, so changing one breaks
  // the templates that use it.
  TemplateData head_map = TemplateData::NewPlain();
  PutOptional(head_map, "title", head.title);
  PutOptional(head_map, "owner_id", head.owner_id);
  PutOptional(head_map, "owner_name", head.owner_name);
  PutOptional(head_map, "owner_email", head.owner_email);
  PutOptional(head_map, "date_created", head.date_created);
  PutOptional(head_map, "date_modified", head.date_modified);

  std::vector<Value> outlines;
  outlines.reserve(body.outlines.size());
  for (const Outline& o : body.outlines) outlines.push_back(OutlineValue(o));
  TemplateData body_map = TemplateData::NewPlain();
  body_map.Put("outlines", Value::List(ListKind::kGeneric, std::move(outlines)));

  TemplateData doc = TemplateData::NewPlain();
  doc.Put("opml", Value(name));
  PutOptional(doc, "version", version);
  doc.Put("head", Value(head_map));
  doc.Put("body", Value(body_map));
  return Value(doc);
}

base::Result<std::string> OPML::ToJSON() const { return data::EncodeJSON(ToValue()); }

base::Result<std::string> OPML::ToJSONIndented(std::string_view prefix,
                                               std::string_view indent) const {
  data::JSONOptions options;
  options.prefix = std::string(prefix);
  options.indent = std::string(indent);
  return data::EncodeJSON(ToValue(), options);
}

}  // namespace quolm::feeds::types::opml
