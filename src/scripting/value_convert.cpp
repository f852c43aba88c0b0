/*
 * Copies template values into the plain JsValue trees handed to scripts, and builds template
 * values from the trees that come back. On the way in, Convert and ConvertMap call each other,
 * each filling a node supplied by its caller and passing down a depth that starts at 0. A false
 * return unwinds the whole recursion, and ToJs then drops the partial tree and reports an error.
 * On the way back, FromJs consumes its argument and rebuilds the value from the leaves up.
 */
#include "scripting/value_convert.h"

#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quolm::scripting {

namespace {

// Template data is a tree in practice; the bound keeps a cyclic one from exhausting the stack.
constexpr int kMaxDepth = 512;

using data::Value;

bool Convert(const Value& value, JsValue* out, int depth);

bool ConvertMap(const data::TemplateData& map, JsValue* out, int depth) {
  if (map.IsNull()) {
    out->kind = JsValue::Kind::kNull;
    return true;
  }
  out->kind = JsValue::Kind::kMap;
  out->entries.reserve(map.Size());
  for (const auto& [key, item] : map.entries()) {
    // The entry is appended empty and then filled in place. The recursion only grows containers
    // inside that entry, so the pointer to it stays valid.
    out->entries.emplace_back(key, JsValue());
    if (!Convert(item, &out->entries.back().second, depth + 1)) return false;
  }
  return true;
}

std::string KeyText(const Value& key) {
  switch (key.kind()) {
    case Value::Kind::kBool:
      return key.AsBool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(key.AsInt());
    case Value::Kind::kFloat:
      return base::FormatFloat(key.AsFloat());
    case Value::Kind::kString:
      return key.AsString();
    case Value::Kind::kNull:
      return "<nil>";
    default:
      return "";
  }
}

bool Convert(const Value& value, JsValue* out, int depth) {
  // The root has depth 0 and is checked like any other value, scalars included: a value at depth
  // 512 still converts, one at 513 fails.
  if (depth > kMaxDepth) return false;
  switch (value.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kOpaque:
      out->kind = JsValue::Kind::kNull;
      return true;
    case Value::Kind::kBool:
      out->kind = JsValue::Kind::kBool;
      out->boolean = value.AsBool();
      return true;
    case Value::Kind::kInt:
      out->kind = JsValue::Kind::kInt;
      out->integer = value.AsInt();
      return true;
    case Value::Kind::kFloat:
      out->kind = JsValue::Kind::kDouble;
      out->number = value.AsFloat();
      return true;
    case Value::Kind::kString:
      out->kind = JsValue::Kind::kString;
      out->text = std::get<data::StringRef>(value.variant()).text;
      return true;
    case Value::Kind::kMap:
      // Depth is passed on unchanged because ConvertMap adds one for its items; adding one here
      // too would count each map twice.
      return ConvertMap(value.AsMap(), out, depth);
    case Value::Kind::kAnyKeyMap: {
      // Scripts only have string keys; use the keys' text forms.
      const auto& map = value.AsAnyKeyMap().map;
      // Unlike an absent list below, an absent map becomes null rather than an empty container.
      if (map == nullptr) {
        out->kind = JsValue::Kind::kNull;
        return true;
      }
      out->kind = JsValue::Kind::kMap;
      for (const auto& [key, item] : map->entries) {
        out->entries.emplace_back(KeyText(key), JsValue());
        if (!Convert(item, &out->entries.back().second, depth + 1)) return false;
      }
      return true;
    }
    case Value::Kind::kList: {
      out->kind = JsValue::Kind::kList;
      const auto& items = value.AsList().items;
      if (items == nullptr) return true;  // an absent list is an empty list
      // Sized before the loop, so the element pointers passed to Convert stay put.
      out->items.resize(items->size());
      for (size_t i = 0; i < items->size(); ++i) {
        if (!Convert((*items)[i], &out->items[i], depth + 1)) return false;
      }
      return true;
    }
  }
  return true;
}

base::Error TooDeep() {
  return base::Error::New("scripting: value is nested more than " + std::to_string(kMaxDepth) +
                          " levels deep");
}

}  // namespace

base::Result<JsValue> ToJs(const data::Value& value) {
  JsValue out;
  if (!Convert(value, &out, 0)) return TooDeep();
  return out;
}

base::Result<JsValue> ToJs(const data::TemplateData& bindings) {
  JsValue out;
  // Starts at the same depth as a map wrapped in a Value, so both overloads apply the same limit.
  if (!ConvertMap(bindings, &out, 0)) return TooDeep();
  return out;
}

data::Value FromJs(JsValue&& value) {
  switch (value.kind) {
    case JsValue::Kind::kUndefined:
    case JsValue::Kind::kNull:
      return Value();
    case JsValue::Kind::kBool:
      return Value(value.boolean);
    case JsValue::Kind::kInt:
      return Value(value.integer);
    case JsValue::Kind::kDouble:
      return Value(value.number);
    case JsValue::Kind::kString:
      // A string without a text object becomes an empty string, not null.
      if (value.text == nullptr) return Value(std::string());
      return Value(data::StringRef{std::move(value.text)});
    case JsValue::Kind::kList: {
      std::vector<Value> items;
      items.reserve(value.items.size());
      for (JsValue& item : value.items) items.push_back(FromJs(std::move(item)));
      // JsValue carries no list kind, so a list that went in with another kind comes back as
      // generic.
      return Value::List(data::ListKind::kGeneric, std::move(items));
    }
    case JsValue::Kind::kMap: {
      data::TemplateData map = data::TemplateData::New();
      for (auto& [key, item] : value.entries) map.Put(std::move(key), FromJs(std::move(item)));
      return Value(std::move(map));
    }
  }
  return Value();
}

}  // namespace quolm::scripting
