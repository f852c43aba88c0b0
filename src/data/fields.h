// Typed records read from template data, declared one field at a time: each declaration names
// a key, the record's member and its type, and the table both decodes a map into the record
// and lists the keys it reads, so that a key is declared once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "data/value.h"

namespace quolm::data {

// The error of a value of the wrong type: the value found, the field (the table's prefix and
// the key) and the type wanted. Each reader words it as the messages of its format read.
using MismatchError =
    std::function<base::Error(const Value& found, std::string_view field, std::string_view want)>;

class FieldTable {
 public:
  // `prefix` leads every key in the field names handed to `mismatch` ("site.config.").
  explicit FieldTable(MismatchError mismatch, std::string prefix = "");

  // Booleans and numbers are read as their text too (a YAML scalar is text until a field
  // asks for more).
  FieldTable& ScalarsAsText(bool on);

  // Absent and null keys leave their member as it is.
  FieldTable& String(std::string key, std::string* out);
  FieldTable& Bool(std::string key, bool* out);
  // A whole number: an integer, or a floating-point value that is whole and within the
  // 64-bit range (checked before it is converted).
  FieldTable& Int(std::string key, int64_t* out);
  FieldTable& Map(std::string key, TemplateData* out);

  // Fills the members from `object`, in the order of declaration; the first mismatch fails.
  base::Error Decode(const TemplateData& object) const;
  // The declared keys, in the order of declaration.
  std::vector<std::string> Keys() const;

 private:
  struct Field {
    std::string key;
    std::variant<std::string*, bool*, int64_t*, TemplateData*> out;
  };
  base::Error DecodeField(const Field& field, const Value& v) const;

  MismatchError mismatch_;
  std::string prefix_;
  bool scalars_as_text_ = false;
  std::vector<Field> fields_;
};

}  // namespace quolm::data
