/*
 * Copies values from a template data map into variables that the caller registered beforehand.
 * Each declaration stores a key with a pointer, and the pointer's type later selects the
 * conversion. Decoding walks the declarations, not the map, so undeclared keys are ignored. The
 * table doesn't own the targets: they must stay alive and in place until decoding is done.
 */
#include "data/fields.h"

#include <cmath>
#include <utility>

namespace quolm::data {

using base::Error;

FieldTable::FieldTable(MismatchError mismatch, std::string prefix)
    : mismatch_(std::move(mismatch)), prefix_(std::move(prefix)) {}

// Applies to the whole table, including fields declared before the call, because the flag is read
// while decoding.
FieldTable& FieldTable::ScalarsAsText(bool on) {
  scalars_as_text_ = on;
  return *this;
}

FieldTable& FieldTable::String(std::string key, std::string* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}

FieldTable& FieldTable::Bool(std::string key, bool* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}

FieldTable& FieldTable::Int(std::string key, int64_t* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}

FieldTable& FieldTable::Map(std::string key, TemplateData* out) {
  fields_.push_back({std::move(key), out});
  return *this;
}

Error FieldTable::DecodeField(const Field& field, const Value& v) const {
  if (auto* out = std::get_if<std::string*>(&field.out)) {
    if (v.IsString()) {
      **out = v.AsString();
      return Error();
    }
    if (scalars_as_text_ && (v.IsBool() || v.IsNumber())) {
      **out = ToText(v);
      return Error();
    }
    return mismatch_(v, prefix_ + field.key, "string");
  }
  if (auto* out = std::get_if<bool*>(&field.out)) {
    if (!v.IsBool()) return mismatch_(v, prefix_ + field.key, "bool");
    **out = v.AsBool();
    return Error();
  }
  if (auto* out = std::get_if<int64_t*>(&field.out)) {
    if (v.IsInt()) {
      **out = v.AsInt();
      return Error();
    }
    // Converting a number outside the integer range is undefined: the range is checked on
    // the floating-point value first.
    if (v.IsFloat()) {
      const double f = v.AsFloat();
      // The upper bound is exclusive because 2^63 is one more than the largest int64_t, while
      // -2^63 itself fits. So 3.0 is stored as 3, and 3.5 or NaN goes on to the mismatch.
      if (f >= -0x1p63 && f < 0x1p63 && f == std::trunc(f)) {
        **out = static_cast<int64_t>(f);
        return Error();
      }
    }
    return mismatch_(v, prefix_ + field.key, "int");
  }
  // The other three pointer types have returned by now, so this get cannot throw.
  auto* out = std::get<TemplateData*>(field.out);
  if (!v.IsMap()) return mismatch_(v, prefix_ + field.key, "object");
  *out = v.AsMap();
  return Error();
}

Error FieldTable::Decode(const TemplateData& object) const {
  for (const Field& field : fields_) {
    const Value* v = object.Find(field.key);
    if (v == nullptr || v->IsNull()) continue;
    // Fields decoded before the failing one keep their new values; nothing is rolled back.
    if (Error err = DecodeField(field, *v)) return err;
  }
  return Error();
}

std::vector<std::string> FieldTable::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(fields_.size());
  for (const Field& field : fields_) keys.push_back(field.key);
  return keys;
}

}  // namespace quolm::data
