#include "site/byline.h"

#include <utility>

#include "data/fields.h"

namespace quolm::site {

using data::ListKind;
using data::TemplateData;
using data::Value;

namespace {

// The string at `key` of a map, or empty when the key is missing or holds another kind.
std::string StringAt(const TemplateData& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->IsString() ? v->AsString() : std::string();
}

}  // namespace

TemplateData Byline::TemplateData() const {
  data::TemplateData m = data::TemplateData::New();
  m.Put("name", Value(name));
  m.Put("username", Value(username));
  m.Put("favicon", Value(favicon));
  m.Put("href", Value(href));
  m.Put("email", Value(email));
  return m;
}

namespace {

// A byline's keys, each declared once; a value that is no string leaves its field empty.
data::FieldTable BylineFields(Byline& b) {
  data::FieldTable fields(
      [](const Value&, std::string_view, std::string_view) { return base::Error(); });
  fields.String("name", &b.name)
      .String("username", &b.username)
      .String("favicon", &b.favicon)
      .String("href", &b.href)
      .String("email", &b.email);
  return fields;
}

}  // namespace

std::optional<Byline> Byline::FromValue(const Value& value) {
  if (!value.IsMap()) return std::nullopt;
  Byline b;
  (void)BylineFields(b).Decode(value.AsMap());
  return b;
}

std::vector<std::string> Byline::Keys() {
  Byline b;
  return BylineFields(b).Keys();
}

TemplateData Byline::StoredData() const {
  data::TemplateData m = data::TemplateData::New();
  m.Put("name", Value(name));
  for (auto [key, field] : {std::pair<const char*, const std::string*>{"username", &username},
                            {"favicon", &favicon},
                            {"href", &href},
                            {"email", &email}}) {
    if (!field->empty()) m.Put(key, Value(*field));
  }
  return m;
}

Value BylinesTemplateData(const Bylines& bylines) {
  std::vector<Value> items;
  items.reserve(bylines.size());
  for (const Byline& b : bylines) items.emplace_back(b.TemplateData());
  return Value::List(ListKind::kTemplateData, std::move(items));
}

std::string Attachment::Title() const {
  for (std::string_view path : {"quolmgraph.title", "title", "opengraph.title", "twitter.title"}) {
    Value v = data.Get(path);
    if (v.IsString()) return v.AsString();
  }
  return std::string();
}

TemplateData Attachment::TemplateData() const {
  data::TemplateData m = data::TemplateData::New();
  m.Put("kind", Value(kind));
  m.Put("href", Value(href ? href->String() : std::string()));
  // Templates test and iterate `data` without caring whether the page gave any.
  m.Put("data", Value(data.IsNull() ? data::TemplateData::New() : data));
  return m;
}

Attachment Attachment::Clone() const {
  Attachment copy;
  copy.kind = kind;
  copy.href = href;
  copy.data = data.Clone();
  return copy;
}

std::optional<Attachment> Attachment::FromValue(const Value& value) {
  if (!value.IsMap()) return std::nullopt;
  const data::TemplateData& m = value.AsMap();
  Attachment a;
  a.kind = StringAt(m, "kind");
  // An href that does not parse is treated like one of the wrong kind: the field stays
  // empty, the page still loads.
  if (std::string href = StringAt(m, "href"); !href.empty()) {
    if (auto parsed = base::Url::Parse(href); parsed.ok()) a.href = std::move(*parsed);
  }
  if (const Value* d = m.Find("data"); d != nullptr && d->IsMap()) a.data = d->AsMap();
  return a;
}

Value AttachmentsTemplateData(const Attachments& attachments) {
  std::vector<Value> items;
  items.reserve(attachments.size());
  for (const Attachment& a : attachments) items.emplace_back(a.TemplateData());
  return Value::List(ListKind::kTemplateData, std::move(items));
}

const std::vector<std::string> kLinkKeys = {
    "as",       "blocking",   "crossorigin", "disabled",  "fetchpriority", "href",
    "hreflang", "imagesizes", "imagesrcset", "integrity", "media",         "referrerpolicy",
    "rel",      "sizes",      "target",      "title",     "type",
};

const std::vector<std::string> kMetaKeys = {
    "charset", "content", "http-equiv", "media", "name", "property",
};

std::vector<HTMLAttributes> HTMLAttributesFromValue(const Value& value,
                                                    const std::vector<std::string>& keys) {
  std::vector<HTMLAttributes> out;
  if (!value.IsList() || value.AsList().items == nullptr) return out;
  for (const Value& item : *value.AsList().items) {
    HTMLAttributes attrs;
    if (item.IsMap()) {
      for (const std::string& key : keys) {
        std::string v = StringAt(item.AsMap(), key);
        if (!v.empty()) attrs.emplace(key, std::move(v));
      }
    }
    // An entry keeps its place even when it names nothing known, so that positions in the
    // list still match the settings file.
    out.push_back(std::move(attrs));
  }
  return out;
}

}  // namespace quolm::site
