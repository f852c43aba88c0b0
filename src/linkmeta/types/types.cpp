/*
 * Turns the metadata records into JSON and decides whether they are complete enough to keep.
 * ObjectWriter assembles each object by hand so that fields keep a fixed order, and
 * DocumentMetadata::JSON nests the records' objects in one outer object. The TemplateData methods
 * parse that same JSON back, so templates see the printed keys and lack the fields that were left
 * out. The emptiness tests are what the extraction jobs use to decide whether to run, and they
 * report a record with one required part missing as empty.
 */
#include "linkmeta/types/types.h"

#include <mutex>
#include <string_view>

#include "data/json.h"

namespace quolm::linkmeta::types {

namespace {

std::string Repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// A JSON value in the program's output form, nested `depth` levels deep.
std::string Encode(const data::Value& value, std::string_view indent, int depth) {
  data::JSONOptions options;
  options.indent = std::string(indent);
  options.prefix = Repeat(indent, depth);
  auto encoded = data::EncodeJSON(value, options);
  // A value that fails to encode becomes null, which keeps the surrounding object well formed.
  return encoded.ok() ? *encoded : "null";
}

data::Value StringList(const std::vector<std::string>& items) {
  return data::Value::List(data::ListKind::kString,
                           std::vector<data::Value>(items.begin(), items.end()));
}

// Writes an object's members in the order they are added (records keep their field order;
// maps inside them are sorted by the JSON writer).
class ObjectWriter {
 public:
  // Only a view of the indent is kept, so its text must outlive the writer.
  ObjectWriter(std::string_view indent, int depth) : indent_(indent), depth_(depth) {}

  // Takes a value that is already JSON, indented by the caller for depth + 1. The first member
  // writes the opening brace and later ones a comma. With an empty indent, key "a" and value 1 end
  // up as {"a":1}; with an indent the member starts on its own line and a space follows the colon.
  void Raw(std::string_view key, const std::string& encoded) {
    out_ += first_ ? "{" : ",";
    first_ = false;
    if (!indent_.empty()) out_ += "\n" + Repeat(indent_, depth_ + 1);
    out_ += Encode(data::Value(key), indent_, 0);
    out_ += indent_.empty() ? ":" : ": ";
    out_ += encoded;
  }
  void Field(std::string_view key, const data::Value& value) {
    Raw(key, Encode(value, indent_, depth_ + 1));
  }
  // Leaves the member out when the text is empty, whereas Field writes it as an empty string.
  void Optional(std::string_view key, const std::string& text) {
    if (!text.empty()) Field(key, text);
  }
  void Optional(std::string_view key, const std::vector<std::string>& items) {
    if (!items.empty()) Field(key, StringList(items));
  }
  // With no members the opening brace was never written, so the whole object is returned here.
  // Call it once, last: it may append to the buffer.
  std::string Close() {
    if (first_) return "{}";
    if (!indent_.empty()) out_ += "\n" + Repeat(indent_, depth_);
    return out_ + "}";
  }

 private:
  std::string_view indent_;
  int depth_;
  std::string out_;
  bool first_ = true;
};

// The members written with Field appear even when empty, so readers can rely on those keys; the
// optional URLs may be absent.
std::string EntityJSON(const Entity& e, std::string_view indent, int depth) {
  ObjectWriter w(indent, depth);
  w.Field("href", e.href);
  w.Optional("html_url", e.html_url);
  w.Optional("favicon_url", e.favicon_url);
  w.Optional("cover_url", e.cover_url);
  w.Optional("mentions_url", e.mentions_url);
  w.Optional("following_url", e.following_url);
  w.Field("email", e.email);
  w.Field("name", e.name);
  w.Field("username", e.username);
  w.Field("description", e.description);
  w.Field("verified", e.verified);
  return w.Close();
}

std::string QuolmGraphJSON(const QuolmGraphMetadata& m, std::string_view indent, int depth) {
  ObjectWriter w(indent, depth);
  w.Field("href", m.href);
  w.Optional("title", m.title);
  w.Optional("description", m.description);
  w.Optional("cover", m.cover);
  w.Optional("generator", m.generator);
  return w.Close();
}

// Every member is optional, so a record without links gives {}.
std::string LinksJSON(const QuolmLinkMetadata& m, std::string_view indent, int depth) {
  ObjectWriter w(indent, depth);
  w.Optional("feeds", m.feeds);
  w.Optional("recommendations", m.recommendations);
  w.Optional("following", m.following);
  w.Optional("identity", m.identity);
  w.Optional("mentions", m.mentions);
  w.Optional("hrefs", m.hrefs);
  w.Optional("same_origin", m.same_origin);
  return w.Close();
}

// JSON that cannot be parsed gives an empty map, not a null one.
data::TemplateData ReadBack(const std::string& json) {
  auto map = data::UnmarshalJSON(json);
  return map.ok() ? *map : data::TemplateData::New();
}

// Tests for presence only: a key with an empty value counts. A null map has none of the keys.
bool HasAll(const data::TemplateData& map, std::initializer_list<std::string_view> keys) {
  if (map.IsNull()) return false;
  for (std::string_view key : keys) {
    if (map.Find(key) == nullptr) return false;
  }
  return true;
}

}  // namespace

const base::Error& ErrEntityInvalid() {
  static const base::Error kErr = base::Error::New("invalid entity");
  return kErr;
}

// True as soon as one of the four is missing, not only when all are; the other fields, such as
// email, play no part.
bool Entity::IsEmpty() const {
  return href.empty() || name.empty() || username.empty() || favicon_url.empty();
}
std::string Entity::JSON(std::string_view indent) const { return EntityJSON(*this, indent, 0); }
data::TemplateData Entity::TemplateData() const { return ReadBack(JSON()); }

bool QuolmGraphMetadata::IsEmpty() const {
  return href.empty() || title.empty() || description.empty();
}
std::string QuolmGraphMetadata::JSON(std::string_view indent) const {
  return QuolmGraphJSON(*this, indent, 0);
}
data::TemplateData QuolmGraphMetadata::TemplateData() const { return ReadBack(JSON()); }

std::string QuolmLinkMetadata::JSON(std::string_view indent) const {
  return LinksJSON(*this, indent, 0);
}

// The keys have no "og:" prefix because OpenGraphJob strips it before storing; TwitterCardJob does
// the same with "twitter:".
bool OpenGraphIsEmpty(const data::TemplateData& map) {
  return !HasAll(map, {"title", "type", "image", "url"});
}
bool TwitterCardIsEmpty(const data::TemplateData& map) {
  return !HasAll(map, {"card", "title", "description", "image"});
}
// Besides the response's title and author_name this wants href, which OEmbedJob adds itself when
// it fetches.
bool OEmbedIsEmpty(const data::TemplateData& map) {
  return !HasAll(map, {"href", "title", "author_name"});
}

// A null map is written as {} instead of null.
std::string MapJSON(const data::TemplateData& map, std::string_view indent) {
  return Encode(map.IsNull() ? data::TemplateData::New() : map, indent, 0);
}

std::string DocumentMetadata::JSON(std::string_view indent) const {
  // Held until the text is complete, so all records come from one consistent state. The caller
  // must not already hold this mutex exclusively, or it would block itself.
  std::shared_lock lock(mu);
  ObjectWriter w(indent, 0);
  // The helpers are called directly because the records' own JSON methods write at depth 0, and
  // these objects sit one level deeper.
  w.Raw("entity", EntityJSON(entity, indent, 1));
  w.Raw("quolmgraph", QuolmGraphJSON(quolmgraph, indent, 1));
  w.Raw("quolmlinks", LinksJSON(quolmlinks, indent, 1));
  if (opengraph.Size() > 0) w.Field("opengraph", opengraph);
  if (twitter.Size() > 0) w.Field("twitter", twitter);
  if (oembed.Size() > 0) w.Field("oembed", oembed);
  return w.Close();
}

// Takes no lock of its own, since JSON does so.
data::TemplateData DocumentMetadata::TemplateData() const { return ReadBack(JSON()); }

}  // namespace quolm::linkmeta::types
