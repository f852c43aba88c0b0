/*
 * Reads, checks and writes back the prompts of a definition. FromValue enforces only the shape of
 * the decoded data, so a prompt it returns may still break the rules; Validate tests type, default
 * and options, and ValidatePrompts adds that references are unique across the list. Ref supplies
 * the identity that these checks and PromptMap share. The field readers and value comparisons keep
 * no state, and each reports or decides from its arguments alone.
 */
#include "site/prompt/prompt.h"

#include <set>

#include "base/space.h"
#include "base/text.h"

namespace quolm::site::prompt {

namespace {

using base::Error;
using data::TemplateData;
using data::Value;

// %#v of a scalar: strings quoted, everything else in its text form.
std::string SourceForm(const Value& value) {
  // Quoting keeps the text "1" apart from the number 1 in an error message.
  if (value.IsString()) return base::Quote(value.AsString());
  return data::ToText(value);
}

std::string KindOf(const Value& value) { return std::string(data::KindName(value)); }

bool IsKnownType(std::string_view type) {
  return type == kText || type == kNumber || type == kBoolean || type == kDropDown;
}

}  // namespace

// A missing or null key gives an empty string, which the caller cannot tell from an empty text.
// Lists and maps are refused under the full name of the field, such as "spec.prompts.1.label".
base::Result<std::string> StringField(const TemplateData& map, std::string_view key,
                                      std::string_view where) {
  const Value* v = map.Find(key);
  if (v == nullptr || v->IsNull()) return std::string();
  if (v->IsString()) return v->AsString();
  // YAML readers hand `id: 5` over as a number; the text is what the author meant.
  if (v->IsNumber() || v->IsBool()) return data::ToText(*v);
  return Error::New(std::string(where) + "." + std::string(key) + ": expected a string, got " +
                    KindOf(*v));
}

// Stricter than StringField: the text "true" or the number 1 is an error, and only a missing or
// null key falls back to false.
base::Result<bool> BoolField(const TemplateData& map, std::string_view key,
                             std::string_view where) {
  const Value* v = map.Find(key);
  if (v == nullptr || v->IsNull()) return false;
  if (v->IsBool()) return v->AsBool();
  return Error::New(std::string(where) + "." + std::string(key) + ": expected a boolean, got " +
                    KindOf(*v));
}

bool IsScalar(const Value& value) { return value.IsNumber() || value.IsBool() || value.IsString(); }

std::optional<double> NumericValue(const Value& value) {
  if (value.IsInt()) return static_cast<double>(value.AsInt());
  if (value.IsFloat()) return value.AsFloat();
  return std::nullopt;
}

// An unknown type matches nothing. A drop-down takes any scalar here; whether it is among the
// options is a separate check in Validate.
bool ValueMatchesType(const Value& value, std::string_view type) {
  if (type == kText) return value.IsString();
  if (type == kNumber) return value.IsNumber();
  if (type == kBoolean) return value.IsBool();
  if (type == kDropDown) return IsScalar(value);
  return false;
}

// Mixed kinds fall through every test to false: the number 1 equals neither the text "1" nor true.
bool ValuesEqual(const Value& a, const Value& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  auto na = NumericValue(a);
  auto nb = NumericValue(b);
  if (na && nb) return *na == *nb;
  if (a.IsBool() && b.IsBool()) return a.AsBool() == b.AsBool();
  if (a.IsString() && b.IsString()) return a.AsString() == b.AsString();
  return false;
}

bool OptionsContainValue(const Options& options, const Value& value) {
  for (const Option& o : options) {
    if (ValuesEqual(o.value, value)) return true;
  }
  return false;
}

// An id of " color " with a key of "color" gives "color", while an id of "color" with a name of
// "tint" is a conflict. Blank fields are skipped, and a prompt with all three blank is refused.
base::Result<std::string> Prompt::Ref() const {
  struct Field {
    std::string_view name;
    std::string_view value;
  };
  const Field fields[] = {
      {"id", base::TrimSpace(id)}, {"key", base::TrimSpace(key)}, {"name", base::TrimSpace(name)}};
  const Field* ref = nullptr;
  for (const Field& f : fields) {
    if (f.value.empty()) continue;
    if (ref == nullptr) {
      ref = &f;
    } else if (f.value != ref->value) {
      return Error::New("prompt " + std::string(f.name) + " " + base::Quote(f.value) +
                        " conflicts with " + std::string(ref->name) + " " +
                        base::Quote(ref->value));
    }
  }
  if (ref == nullptr) return Error::New("prompt requires id, key, or name");
  return std::string(ref->value);
}

std::string_view Prompt::PromptType() const { return type.empty() ? kText : type; }

// Stops at the first broken rule. The type must be known before the default is compared with it,
// and options are looked at only for a drop-down, so options on a text prompt raise no error.
Error Prompt::Validate() const {
  auto ref = Ref();
  if (!ref.ok()) return ref.error();
  const std::string_view t = PromptType();
  if (!IsKnownType(t)) return Error::New("prompt type " + base::Quote(t) + " is not supported");
  const bool has_default = !default_value.IsNull();
  if (has_default && !ValueMatchesType(default_value, t)) {
    return Error::New("default value has type " + KindOf(default_value) + ", want " +
                      std::string(t));
  }
  if (t != kDropDown) return Error();
  if (options.empty()) return Error::New("drop-down prompt requires options");
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const Option& o = options[i];
    if (base::TrimSpace(o.label).empty()) {
      return Error::New("drop-down option " + n + " requires label");
    }
    if (o.value.IsNull()) return Error::New("drop-down option " + n + " requires value");
    if (!IsScalar(o.value)) {
      return Error::New("drop-down option " + n + " value has type " + KindOf(o.value) +
                        ", want JSON-like scalar");
    }
  }
  // Runs after the loop, when every option is known to hold a scalar. With options 1 and 2, a
  // default of 2.0 is accepted, but the text "2" is not, although it passed the type check above.
  if (has_default && !OptionsContainValue(options, default_value)) {
    return Error::New("default value " + SourceForm(default_value) +
                      " does not match a drop-down option");
  }
  return Error();
}

// Uses the keys that FromValue reads, so the result can be read back. The type is written as
// stored: a prompt without one does not gain "text".
TemplateData Prompt::TemplateData() const {
  auto out = data::TemplateData::New();
  auto put = [&out](const char* key, const std::string& v) {
    if (!v.empty()) out.Put(key, Value(v));
  };
  put("id", id);
  put("key", key);
  put("name", name);
  put("type", type);
  put("label", label);
  put("placeholder", placeholder);
  put("help", help);
  if (required) out.Put("required", Value(true));
  if (!default_value.IsNull()) out.Put("default", default_value);
  if (!options.empty()) {
    std::vector<Value> list;
    for (const Option& o : options) {
      auto m = data::TemplateData::New();
      m.Put("label", Value(o.label));
      m.Put("value", o.value);
      list.emplace_back(m);
    }
    out.Put("options", Value::List(data::ListKind::kGeneric, std::move(list)));
  }
  return out;
}

base::Result<Prompt> Prompt::FromValue(const Value& value, std::string_view where) {
  if (!value.IsMap()) {
    return Error::New(std::string(where) + ": expected a map, got " + KindOf(value));
  }
  const data::TemplateData& m = value.AsMap();
  Prompt p;
  struct Text {
    const char* key;
    std::string* field;
  };
  for (const Text& t :
       {Text{"id", &p.id}, Text{"key", &p.key}, Text{"name", &p.name}, Text{"type", &p.type},
        Text{"label", &p.label}, Text{"placeholder", &p.placeholder}, Text{"help", &p.help}}) {
    auto s = StringField(m, t.key, where);
    if (!s.ok()) return s.error();
    *t.field = std::move(*s);
  }
  auto required = BoolField(m, "required", where);
  if (!required.ok()) return required.error();
  p.required = *required;
  if (const Value* d = m.Find("default")) p.default_value = *d;
  if (const Value* opts = m.Find("options"); opts != nullptr && !opts->IsNull()) {
    if (!opts->IsList()) {
      return Error::New(std::string(where) + ".options: expected a list, got " + KindOf(*opts));
    }
    const auto& items = opts->AsList().items;
    // `items` is tested first because it may be null; the list then counts as empty.
    for (size_t i = 0; items && i < items->size(); ++i) {
      const std::string at = std::string(where) + ".options." + std::to_string(i + 1);
      const Value& item = (*items)[i];
      if (!item.IsMap()) return Error::New(at + ": expected a map, got " + KindOf(item));
      Option o;
      auto label = StringField(item.AsMap(), "label", at);
      if (!label.ok()) return label.error();
      o.label = std::move(*label);
      // A missing value stays null here and is reported later by Validate.
      if (const Value* v = item.AsMap().Find("value")) o.value = *v;
      p.options.push_back(std::move(o));
    }
  }
  return p;
}

// The map points into `prompts`, so the vector must outlive it and must not be resized while the
// map is in use.
base::Result<std::map<std::string, const Prompt*>> PromptMap(const Prompts& prompts) {
  std::map<std::string, const Prompt*> out;
  for (size_t i = 0; i < prompts.size(); ++i) {
    auto ref = prompts[i].Ref();
    const std::string n = std::to_string(i + 1);
    if (!ref.ok()) {
      return Error::Wrapped("prompt " + n + " invalid: " + ref.error().message(), ref.error());
    }
    if (!out.emplace(*ref, &prompts[i]).second) {
      return Error::New("prompt " + n + " invalid: duplicate prompt id " + base::Quote(*ref));
    }
  }
  return out;
}

// A prompt is named by its position until its reference is known to be present and unique, and by
// that reference afterwards.
Error ValidatePrompts(const Prompts& prompts) {
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < prompts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    auto ref = prompts[i].Ref();
    if (!ref.ok()) {
      return Error::Wrapped("prompt " + n + " invalid: " + ref.error().message(), ref.error());
    }
    if (!seen.insert(*ref).second) {
      return Error::New("prompt " + n + " invalid: duplicate prompt id " + base::Quote(*ref));
    }
    if (Error err = prompts[i].Validate()) {
      return Error::Wrapped("prompt " + base::Quote(*ref) + " invalid: " + err.message(), err);
    }
  }
  return Error();
}

}  // namespace quolm::site::prompt
