/*
 * Implements the storage side of template values: reading and changing the top-level entries of a
 * string-keyed map, counting reads of withheld entries, naming kinds, and turning values into
 * text. Map reads go through Find and entries, which report to the innermost WithheldReads scope
 * of the thread, so rendering a map as text is counted too. ToText and AppendText walk a value
 * recursively and append to one string. TextLongerThan makes a similar walk but only adds up
 * sizes, so it can answer before any text is built.
 */
#include "data/value.h"

#include <algorithm>

#include "base/text.h"

namespace quolm::data {

namespace {

// Stands in for the entries of a null map, so callers can iterate without a check. The map is
// never deleted, which keeps the returned reference valid even during program exit.
const std::map<std::string, Value, std::less<>>& EmptyEntries() {
  static const auto* const kEmpty = new std::map<std::string, Value, std::less<>>();
  return *kEmpty;
}

// The element kind lives in the list, not in the Value, so a 32-bit float can only be recognised
// here, while its list is at hand.
void AppendListElement(std::string& out, ListKind kind, const Value& item) {
  // A 32-bit float holds a float's exact value; printed as a double it would show the
  // binary noise (0.10000000149011612) that the float's own shortest form hides.
  if (kind == ListKind::kFloat32 && item.IsFloat()) {
    out += base::FormatFloat32(static_cast<float>(item.AsFloat()));
    return;
  }
  AppendText(out, item);
}

}  // namespace

TemplateData TemplateData::New() { return TemplateData(std::make_shared<MapImpl>()); }

TemplateData TemplateData::NewPlain() {
  auto impl = std::make_shared<MapImpl>();
  impl->plain = true;
  return TemplateData(std::move(impl));
}

// Head of this thread's chain of open scopes, linked through outer_; null when no scope is open.
thread_local WithheldReads* innermost_withheld_reads = nullptr;

WithheldReads::WithheldReads() : outer_(innermost_withheld_reads) {
  innermost_withheld_reads = this;
}

// Scopes must end in reverse order of creation, on the thread that opened them, because this
// restores the saved head. The count moves outward only here, so an outer scope's any() does not
// show an inner scope's reads until the inner one has ended.
WithheldReads::~WithheldReads() {
  innermost_withheld_reads = outer_;
  if (outer_ != nullptr) outer_->count_ += count_;
}

void WithheldReads::Note() {
  if (innermost_withheld_reads != nullptr) ++innermost_withheld_reads->count_;
}

// The pointer refers into the shared map: it survives insertion of other keys, but not the erasure
// of its own, and a Put on the same key changes the value behind it.
const Value* TemplateData::Find(std::string_view key) const {
  if (!impl_) return nullptr;
  // The read is noted before the lookup, so a withheld key counts whether or not the map has an
  // entry for it.
  if (impl_->withheld != nullptr &&
      std::find(impl_->withheld->begin(), impl_->withheld->end(), key) != impl_->withheld->end()) {
    WithheldReads::Note();
  }
  auto it = impl_->entries.find(key);
  return it == impl_->entries.end() ? nullptr : &it->second;
}

// Replaces the value of an existing key. The change is seen through every TemplateData that shares
// this map.
void TemplateData::Put(std::string key, Value value) {
  impl_->entries.insert_or_assign(std::move(key), std::move(value));
}

bool TemplateData::Erase(std::string_view key) {
  if (!impl_) return false;
  auto it = impl_->entries.find(key);
  if (it == impl_->entries.end()) return false;
  impl_->entries.erase(it);
  return true;
}

const std::map<std::string, Value, std::less<>>& TemplateData::entries() const {
  if (!impl_) return EmptyEntries();
  // One call counts as one read, however many keys are withheld, since the caller may go on to
  // look at any of them.
  if (impl_->withheld != nullptr) WithheldReads::Note();
  return impl_->entries;
}

// Even with no items the pointer is non-null, which sets an empty list apart from NullList.
Value Value::List(ListKind kind, std::vector<Value> items) {
  return Value(ListRef{kind, std::make_shared<std::vector<Value>>(std::move(items))});
}

std::string_view ListKindName(ListKind kind) {
  switch (kind) {
    case ListKind::kGeneric:
      return "[]interface {}";
    case ListKind::kString:
      return "[]string";
    case ListKind::kInt:
      return "[]int";
    case ListKind::kInt64:
      return "[]int64";
    case ListKind::kFloat32:
      return "[]float32";
    case ListKind::kFloat64:
      return "[]float64";
    case ListKind::kBool:
      return "[]bool";
    case ListKind::kMap:
      return "[]map[string]interface {}";
    case ListKind::kAnyKeyMap:
      return "[]map[interface {}]interface {}";
    case ListKind::kTemplateData:
      return "[]data.TemplateData";
    case ListKind::kDataSet:
      return "data.TemplateDataSet";
  }
  return "[]interface {}";
}

std::string_view KindName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return "<nil>";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kMap:
      return value.AsMap().IsPlain() ? "map[string]interface {}" : "data.TemplateData";
    case Value::Kind::kAnyKeyMap:
      return "map[interface {}]interface {}";
    case Value::Kind::kList:
      return ListKindName(value.AsList().kind);
    case Value::Kind::kOpaque:
      return value.AsOpaque().type_name;
  }
  return "<nil>";
}

void AppendText(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      out += "<nil>";
      return;
    case Value::Kind::kBool:
      out += value.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kInt:
      out += std::to_string(value.AsInt());
      return;
    case Value::Kind::kFloat:
      out += base::FormatFloat(value.AsFloat());
      return;
    case Value::Kind::kString:
      out += value.AsString();
      return;
    case Value::Kind::kMap: {
      out += "map[";
      bool first = true;
      for (const auto& [key, item] : value.AsMap().entries()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        AppendText(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::kAnyKeyMap: {
      // Keys are compared by their text, so integer 10 sorts before 9. The stable sort keeps
      // document order for keys with equal text, such as integer 1 and string "1". The value
      // pointers refer into the map's own entries, which stay unchanged during the walk.
      std::vector<std::pair<std::string, const Value*>> sorted;
      if (const auto& map = value.AsAnyKeyMap().map) {
        for (const auto& [key, item] : map->entries) sorted.emplace_back(ToText(key), &item);
      }
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      out += "map[";
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += ' ';
        out += sorted[i].first;
        out += ':';
        AppendText(out, *sorted[i].second);
      }
      out += ']';
      return;
    }
    case Value::Kind::kList: {
      const ListRef& list = value.AsList();
      out += '[';
      // A null list prints as "[]", just like an empty one.
      if (list.items) {
        for (size_t i = 0; i < list.items->size(); ++i) {
          if (i > 0) out += ' ';
          AppendListElement(out, list.kind, (*list.items)[i]);
        }
      }
      out += ']';
      return;
    }
    case Value::Kind::kOpaque: {
      const OpaqueRef& opaque = value.AsOpaque();
      if (opaque.to_text && opaque.object) {
        out += opaque.to_text(opaque.object.get());
      } else {
        out += '<';
        out += opaque.type_name;
        out += '>';
      }
      return;
    }
  }
}

namespace {

// Adds to `count` (stopping once it passes `limit`) the bytes `value` spells out at least.
bool CountText(const Value& value, size_t limit, size_t& count) {
  // For a map holding "a" with the string "xyz", the count is 2 for the map, 3 for the key and its
  // separators, and 3 for the string: 8 in total, against 10 bytes for "map[a:xyz]".
  switch (value.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kBool:
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
    case Value::Kind::kOpaque:
      count += 1;
      break;
    case Value::Kind::kString:
      count += value.AsString().size();
      break;
    case Value::Kind::kMap:
      count += 2;
      for (const auto& [key, item] : value.AsMap().entries()) {
        count += key.size() + 2;
        if (count > limit || CountText(item, limit, count)) return true;
      }
      break;
    case Value::Kind::kAnyKeyMap:
      count += 2;
      if (const auto& map = value.AsAnyKeyMap().map) {
        for (const auto& [key, item] : map->entries) {
          count += 2;
          if (CountText(key, limit, count) || CountText(item, limit, count)) return true;
        }
      }
      break;
    case Value::Kind::kList:
      count += 2;
      if (const auto& items = value.AsList().items) {
        for (const Value& item : *items) {
          // Counting each element itself makes even a long list of empty strings reach the limit
          // and stop the walk.
          count += 1;
          if (count > limit || CountText(item, limit, count)) return true;
        }
      }
      break;
  }
  // The comparison is strict, so a count equal to the limit still passes. A true result ends the
  // loops of all enclosing calls.
  return count > limit;
}

}  // namespace

bool TextLongerThan(const Value& value, size_t limit) {
  size_t count = 0;
  return CountText(value, limit, count);
}

std::string ToText(const Value& value) {
  std::string out;
  AppendText(out, value);
  return out;
}

}  // namespace quolm::data
