/*
 * Reads, writes, copies and merges nested maps addressed by dotted keys. A TemplateData is a
 * handle whose copies share the same entries, which lets a writer walk to a nested map by value
 * and still change the tree. Set, Add, Replace and Append first pass PrepareWrite, which changes
 * nothing, and create missing branches only after their checks succeed, so a refused write leaves
 * the tree as it was. Get walks a key one segment at a time through Step or ApplyFunction, and
 * Has, Keys and Len build on its result. Cloning, merging and key conversion recurse into new
 * maps.
 */
#include "data/template_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace quolm::data {

namespace {

using base::Error;

constexpr std::string_view kFunctionSuffix = "()";

// A bare "()" also matches. Get then applies a function with an empty name, which yields null,
// while ParseKeyPath refuses the segment.
bool IsFunctionSegment(std::string_view segment) {
  return segment.size() >= 2 && segment.ends_with(kFunctionSuffix);
}

// A branch that a writer may replace with a new map. A null map counts as missing: there is
// no map to write into.
bool IsMissingBranch(const Value* value) {
  // A plain null value counts as missing too, so setting "a.b" on {a: null} replaces the null with
  // a new map holding b.
  return value == nullptr || value->IsNull() || (value->IsMap() && value->AsMap().IsNull());
}

Error NotAMap(std::string_view segment, const Value& found) {
  return Error::New(
      fmt::format("branch {} is {}, not a map", base::Quote(segment), KindName(found)));
}

// Walks the branches without changing anything; succeeds at the first missing branch.
Error CheckReachable(const TemplateData& root, const std::vector<std::string>& path) {
  const TemplateData* current = &root;
  for (const std::string& segment : path) {
    const Value* next = current->Find(segment);
    // Everything below a missing branch will be newly created, so no later segment can block the
    // write.
    if (IsMissingBranch(next)) return Error();
    // Any-key maps are refused here as well, although Step can read through them: writers descend
    // only through TemplateData maps.
    if (!next->IsMap()) return NotAMap(segment, *next);
    current = &next->AsMap();
  }
  return Error();
}

// Walks the branches, creating missing ones. Only called after CheckReachable succeeded.
TemplateData ResolveBranches(const TemplateData& root, const std::vector<std::string>& path) {
  TemplateData current = root;
  for (const std::string& segment : path) {
    const Value* next = current.Find(segment);
    if (IsMissingBranch(next)) {
      TemplateData created = TemplateData::New();
      // The stored value and the local handle share entries, so what is put into the new map later
      // shows up under root.
      current.Put(segment, Value(created));
      current = std::move(created);
    } else {
      // No kind test is needed, because CheckReachable has already ruled out branches that hold
      // something other than a map.
      current = next->AsMap();
    }
  }
  return current;
}

// The map holding the key when every branch exists; a null map when one is missing.
TemplateData ExistingBranches(const TemplateData& root, const std::vector<std::string>& path) {
  TemplateData current = root;
  for (const std::string& segment : path) {
    const Value* next = current.Find(segment);
    if (IsMissingBranch(next) || !next->IsMap()) return TemplateData();
    current = next->AsMap();
  }
  return current;
}

// kFloat32 passes here although ListAccepts then refuses each value for it. Append therefore
// reports which value cannot go into which list, not that the target is no supported array.
bool IsAppendableKind(ListKind kind) {
  switch (kind) {
    case ListKind::kGeneric:
    case ListKind::kString:
    case ListKind::kInt:
    case ListKind::kInt64:
    case ListKind::kFloat32:
    case ListKind::kFloat64:
    case ListKind::kBool:
      return true;
    default:
      return false;
  }
}

// Whether a typed list takes the value. 32-bit floats never exist outside their lists, so a
// float value is a float64 and a []float32 refuses it, as it refuses any other kind.
bool ListAccepts(ListKind kind, const Value& value) {
  switch (kind) {
    case ListKind::kGeneric:
      return true;
    case ListKind::kString:
      return value.IsString();
    case ListKind::kInt:
    case ListKind::kInt64:
      return value.IsInt();
    case ListKind::kFloat64:
      return value.IsFloat();
    case ListKind::kBool:
      return value.IsBool();
    default:
      return false;
  }
}

// The message joins the operation, the quoted key and the inner message, and the inner error stays
// attached as the cause.
Error WrapWriter(std::string_view op, std::string_view raw, const Error& inner) {
  return Error::Wrapped(
      fmt::format("data: cannot {} {}: {}", op, base::Quote(raw), inner.message()), inner);
}

Error NilReceiver(std::string_view op) {
  return Error::New(fmt::format("data: cannot {} on nil TemplateData", op));
}

// Parses the key path and checks that the branches can be walked: the checks every writer
// shares.
base::Result<TemplateDataKeyPath> PrepareWrite(std::string_view op, const TemplateData& root,
                                               std::string_view raw) {
  // Must come first: the walk starts in the root map, and a null handle has no entries to write
  // into.
  if (root.IsNull()) return NilReceiver(op);
  auto parsed = ParseKeyPath(raw);
  if (!parsed.ok()) return WrapWriter(op, raw, parsed.error());
  if (Error err = CheckReachable(root, parsed->path)) return WrapWriter(op, raw, err);
  return parsed;
}

// The first branch does not sort, so it relies on entries() iterating in key order. Any-key maps
// are sorted by key text, and keys with equal text are all kept. Other kinds give an empty result.
std::vector<std::string> SortedKeyTexts(const Value& map_value) {
  std::vector<std::string> keys;
  if (map_value.IsMap()) {
    const auto& entries = map_value.AsMap().entries();
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(entry.first);
  } else if (map_value.IsAnyKeyMap() && map_value.AsAnyKeyMap().map) {
    for (const auto& entry : map_value.AsAnyKeyMap().map->entries) {
      keys.push_back(ToText(entry.first));
    }
    std::sort(keys.begin(), keys.end());
  }
  return keys;
}

int64_t LengthOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      // Counts bytes, not characters: a two-byte UTF-8 letter has length 2.
      return static_cast<int64_t>(value.AsString().size());
    case Value::Kind::kMap:
      return static_cast<int64_t>(value.AsMap().Size());
    case Value::Kind::kAnyKeyMap: {
      const auto& map = value.AsAnyKeyMap().map;
      return map ? static_cast<int64_t>(map->entries.size()) : 0;
    }
    case Value::Kind::kList: {
      const auto& items = value.AsList().items;
      return items ? static_cast<int64_t>(items->size()) : 0;
    }
    default:
      return 0;
  }
}

// An empty map of the same kind, carrying the withheld mark: a copy lacks the same entries.
TemplateData CopyMapShell(const TemplateData& source) {
  // A null source still gives a usable empty map, without a mark. Callers that want null to stay
  // null, such as CloneMap, test for it beforehand.
  TemplateData copy = source.IsPlain() ? TemplateData::NewPlain() : TemplateData::New();
  if (!source.IsNull()) copy.impl()->withheld = source.impl()->withheld;
  return copy;
}

TemplateData CloneMap(const TemplateData& source) {
  if (source.IsNull()) return TemplateData();
  TemplateData copy = CopyMapShell(source);
  auto& entries = copy.impl()->entries;
  for (const auto& [key, item] : source.entries()) {
    // The source is walked in key order, so each entry belongs at the end and the hint avoids a
    // search.
    entries.emplace_hint(entries.end(), key, CloneValue(item));
  }
  return copy;
}

bool SameListKind(const Value& a, const Value& b) {
  return a.IsList() && b.IsList() && a.AsList().kind == b.AsList().kind;
}

// The result takes the kind of the first list, so callers make sure that both kinds match. A null
// list counts as empty.
Value ConcatLists(const ListRef& a, const ListRef& b) {
  std::vector<Value> items;
  items.reserve((a.items ? a.items->size() : 0) + (b.items ? b.items->size() : 0));
  if (a.items) items.insert(items.end(), a.items->begin(), a.items->end());
  if (b.items) items.insert(items.end(), b.items->begin(), b.items->end());
  return Value::List(a.kind, std::move(items));
}

// Values from other win, except that two maps under the same key are merged recursively: {a: 1, b:
// {x: 1}} with {b: {y: 2}} gives {a: 1, b: {x: 1, y: 2}}. Neither input is changed.
TemplateData MergeData(const TemplateData& base_map, const TemplateData& other, bool append) {
  // With nothing to merge into, the result is a deep copy of other, and it is null if other is
  // null.
  if (base_map.Size() == 0) {
    TemplateData copy = CloneMap(other);
    // Matches the other path, whose result is created with New: a merge result is not plain even
    // when other was.
    if (!copy.IsNull()) copy.impl()->plain = false;
    return copy;
  }
  TemplateData merged = TemplateData::New();
  merged.impl()->withheld = base_map.impl()->withheld;
  // A mark on other replaces the one from the base map; without one, the base map's mark stays.
  if (!other.IsNull() && other.impl()->withheld != nullptr) {
    merged.impl()->withheld = other.impl()->withheld;
  }
  auto& entries = merged.impl()->entries;
  // This copies only the top level. Nested values stay shared with the inputs unless a merge below
  // replaces them.
  entries = base_map.entries();
  for (const auto& [key, incoming] : other.entries()) {
    auto it = entries.find(key);
    if (it == entries.end()) {
      entries.emplace(key, incoming);
    } else if (it->second.IsMap() && incoming.IsMap()) {
      // The recursion builds a new map and assigns it to the merged entry, so the nested map still
      // held by the base is not modified.
      it->second = Value(MergeData(it->second.AsMap(), incoming.AsMap(), append));
    } else if (append && SameListKind(it->second, incoming)) {
      // Lists are joined only when their kinds are equal. A string list meeting a generic list is
      // replaced, even in append mode.
      it->second = ConcatLists(it->second.AsList(), incoming.AsList());
    } else {
      it->second = incoming;
    }
  }
  return merged;
}

// Declared ahead because maps and values convert each other recursively.
Value StringifyValue(const Value& value);

TemplateData StringifyMap(const TemplateData& source) {
  if (source.IsNull()) return TemplateData();
  TemplateData copy = CopyMapShell(source);
  auto& entries = copy.impl()->entries;
  for (const auto& [key, item] : source.entries()) {
    entries.emplace_hint(entries.end(), key, StringifyValue(item));
  }
  return copy;
}

Value StringifyValue(const Value& value) {
  if (value.IsMap()) return Value(StringifyMap(value.AsMap()));
  if (value.IsAnyKeyMap()) {
    const auto& source = value.AsAnyKeyMap().map;
    if (!source) return Value(TemplateData());
    TemplateData copy = TemplateData::NewPlain();
    for (const auto& [key, item] : source->entries) {
      // Different keys can have the same text. They collapse into one entry here, and the later
      // one wins.
      copy.Put(ToText(key), StringifyValue(item));
    }
    return Value(std::move(copy));
  }
  // Only generic lists are rebuilt. Lists of other kinds are returned unchanged and keep sharing
  // their items.
  if (value.IsList() && value.AsList().kind == ListKind::kGeneric && value.AsList().items) {
    std::vector<Value> items;
    items.reserve(value.AsList().items->size());
    for (const Value& item : *value.AsList().items) items.push_back(StringifyValue(item));
    return Value::List(ListKind::kGeneric, std::move(items));
  }
  return value;
}

}  // namespace

// Splits a mutation key into branches and a final key: "a.b.c" gives the path [a, b] and the key
// c, and "a" gives an empty path. Stricter than Get, which accepts empty segments and function
// calls.
base::Result<TemplateDataKeyPath> ParseKeyPath(std::string_view raw) {
  if (raw.empty()) return Error::New("empty key path");
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t dot = raw.find('.', start);
    std::string_view segment =
        raw.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches leading, trailing and doubled dots. For "a." the start equals the length of the
    // text, where substr is still valid and returns an empty segment.
    if (segment.empty()) return Error::New("empty path segment");
    if (IsFunctionSegment(segment)) {
      return Error::New("function-style segments are not valid mutation keys");
    }
    segments.emplace_back(segment);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  TemplateDataKeyPath parsed;
  parsed.raw = std::string(raw);
  // There is at least one segment at this point, since empty input was refused. The last one is
  // moved out before it is popped.
  parsed.key = std::move(segments.back());
  segments.pop_back();
  parsed.path = std::move(segments);
  return parsed;
}

bool IsTruthy(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return false;
    case Value::Kind::kBool:
      return value.AsBool();
    // Numbers are truthy whatever their value, including 0.
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
      return true;
    case Value::Kind::kString:
    case Value::Kind::kMap:
    case Value::Kind::kAnyKeyMap:
    case Value::Kind::kList:
      return LengthOf(value) > 0;
    case Value::Kind::kOpaque:
      // An opaque value is false only when it is a reference that points to nothing.
      return !value.AsOpaque().is_reference || value.AsOpaque().object != nullptr;
  }
  return false;
}

Value Step(const Value& current, std::string_view segment) {
  switch (current.kind()) {
    case Value::Kind::kMap: {
      const Value* found = current.AsMap().Find(segment);
      return found ? *found : Value();
    }
    case Value::Kind::kAnyKeyMap: {
      const auto& map = current.AsAnyKeyMap().map;
      if (!map) return Value();
      for (const auto& [key, item] : map->entries) {
        // String keys are compared directly and others by their text, so an integer key can match
        // a numeric segment. The first match in entry order wins.
        if (key.IsString() ? key.AsString() == segment : ToText(key) == segment) return item;
      }
      return Value();
    }
    case Value::Kind::kList: {
      const auto& items = current.AsList().items;
      if (!items) return Value();
      std::optional<int64_t> position = base::ParseInt(segment);
      // List positions count from 1: "1" selects items[0], while "0", negative numbers, positions
      // past the end and text that is not a number give null. The lower bound is tested before the
      // cast to unsigned.
      if (!position || *position < 1 || static_cast<uint64_t>(*position) > items->size()) {
        return Value();
      }
      return (*items)[static_cast<size_t>(*position - 1)];
    }
    default:
      return Value();
  }
}

Value ApplyFunction(const Value& current, std::string_view name) {
  if (name == "keys") {
    // A value that is not a map gives a null list, which stays distinct from the empty list of an
    // empty map.
    if (!current.IsMap() && !current.IsAnyKeyMap()) return Value::NullList(ListKind::kString);
    std::vector<std::string> keys = SortedKeyTexts(current);
    std::vector<Value> items;
    items.reserve(keys.size());
    for (std::string& key : keys) items.emplace_back(std::move(key));
    return Value::List(ListKind::kString, std::move(items));
  }
  if (name == "length" || name == "count") return Value(LengthOf(current));
  return Value();
}

// Copies maps and lists at each level, so changes to the copy's containers do not reach the
// source. Null containers stay null, and opaque values are returned as they are, without cloning
// the object behind them.
Value CloneValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kMap:
      return Value(CloneMap(value.AsMap()));
    case Value::Kind::kAnyKeyMap: {
      const auto& source = value.AsAnyKeyMap().map;
      if (!source) return value;
      auto copy = std::make_shared<AnyKeyMapImpl>();
      copy->entries.reserve(source->entries.size());
      for (const auto& [key, item] : source->entries) {
        copy->entries.emplace_back(key, CloneValue(item));
      }
      return Value(AnyKeyMapRef{std::move(copy)});
    }
    case Value::Kind::kList: {
      const ListRef& list = value.AsList();
      if (!list.items) return value;
      std::vector<Value> items;
      items.reserve(list.items->size());
      for (const Value& item : *list.items) items.push_back(CloneValue(item));
      return Value::List(list.kind, std::move(items));
    }
    default:
      return value;
  }
}

Value TemplateData::Get(std::string_view key) const {
  // This lets Has, Keys and Len describe the map itself when given an empty key.
  if (key.empty()) return Value(*this);
  // A single plain segment needs only one lookup, so the walk below is skipped.
  if (key.find('.') == std::string_view::npos && !IsFunctionSegment(key)) {
    const Value* found = Find(key);
    return found ? *found : Value();
  }
  Value current(*this);
  size_t start = 0;
  // The bound includes the end of the key so that a trailing dot still yields a last, empty
  // segment: "a." looks up the empty key inside a.
  while (start <= key.size()) {
    size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) dot = key.size();
    std::string_view segment = key.substr(start, dot - start);
    if (IsFunctionSegment(segment)) {
      current = ApplyFunction(current, segment.substr(0, segment.size() - kFunctionSuffix.size()));
    } else {
      current = Step(current, segment);
      // A missing value ends the walk before later functions run, so "missing.length()" gives null
      // and not 0.
      if (current.IsNull()) return current;
    }
    start = dot + 1;
  }
  return current;
}

// Tests truthiness, not presence: a key holding false, an empty string or an empty list gives
// false, while one holding 0 gives true.
bool TemplateData::Has(std::string_view key) const { return IsTruthy(Get(key)); }

std::vector<std::string> TemplateData::Keys(std::string_view key) const {
  return SortedKeyTexts(Get(key));
}

int64_t TemplateData::Len(std::string_view key) const { return LengthOf(Get(key)); }

Error TemplateData::Set(std::string_view key, Value value) {
  auto parsed = PrepareWrite("Set", *this, key);
  if (!parsed.ok()) return parsed.error();
  ResolveBranches(*this, parsed->path).Put(std::move(parsed->key), std::move(value));
  return Error();
}

Error TemplateData::Add(std::string_view key, Value value) {
  auto parsed = PrepareWrite("Add", *this, key);
  if (!parsed.ok()) return parsed.error();
  TemplateData existing = ExistingBranches(*this, parsed->path);
  // Runs before ResolveBranches so that a refused Add leaves no new branches behind. A key that
  // holds null counts as existing.
  if (!existing.IsNull() && existing.Find(parsed->key) != nullptr) {
    return Error::New(fmt::format("data: cannot Add {}: key already exists", base::Quote(key)));
  }
  ResolveBranches(*this, parsed->path).Put(std::move(parsed->key), std::move(value));
  return Error();
}

Error TemplateData::Replace(std::string_view key, Value value) {
  auto parsed = PrepareWrite("Replace", *this, key);
  if (!parsed.ok()) return parsed.error();
  TemplateData holder = ExistingBranches(*this, parsed->path);
  // The root is known to be non-null here, so a null holder can only mean that a branch is
  // missing.
  if (holder.IsNull()) {
    return Error::New(
        fmt::format("data: cannot Replace {}: branch path does not exist", base::Quote(key)));
  }
  if (holder.Find(parsed->key) == nullptr) {
    return Error::New(fmt::format("data: cannot Replace {}: key does not exist", base::Quote(key)));
  }
  holder.Put(std::move(parsed->key), std::move(value));
  return Error();
}

Error TemplateData::Append(std::string_view key, Value value) {
  auto parsed = PrepareWrite("Append", *this, key);
  if (!parsed.ok()) return parsed.error();
  TemplateData holder = ExistingBranches(*this, parsed->path);
  const Value* target = holder.IsNull() ? nullptr : holder.Find(parsed->key);
  // A target that is absent, null or a null map is treated as an empty place and gets a fresh
  // generic list further down.
  if (!IsMissingBranch(target)) {
    if (!target->IsList() || !IsAppendableKind(target->AsList().kind)) {
      return WrapWriter("Append", key,
                        Error::New(fmt::format("target is {}, not a supported JSON-like array",
                                               KindName(*target))));
    }
    ListKind kind = target->AsList().kind;
    if (!ListAccepts(kind, value)) {
      return WrapWriter(
          "Append", key,
          Error::New(fmt::format("cannot append {} to {}", KindName(value), ListKindName(kind))));
    }
    const auto& items = target->AsList().items;
    // A count of one means that no other value shares these items, so they can grow in place.
    // After a ShallowClone the count is at least two, and the list is copied below so that the
    // clone does not see the new item.
    if (items && items.use_count() == 1) {
      items->push_back(std::move(value));
      return Error();
    }
    std::vector<Value> grown;
    grown.reserve((items ? items->size() : 0) + 1);
    if (items) grown.insert(grown.end(), items->begin(), items->end());
    grown.push_back(std::move(value));
    // The items must be copied before this point, because the put overwrites the value that the
    // target pointer and items reference refer to. The list keeps its kind, even if it was null
    // before.
    holder.Put(std::move(parsed->key), Value::List(kind, std::move(grown)));
    return Error();
  }
  std::vector<Value> fresh;
  fresh.push_back(std::move(value));
  ResolveBranches(*this, parsed->path)
      .Put(std::move(parsed->key), Value::List(ListKind::kGeneric, std::move(fresh)));
  return Error();
}

void TemplateData::Delete(std::string_view key) {
  if (key.empty()) return;
  size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) {
    Erase(key);
    return;
  }
  // The parent is found with Get, not with the writers' path rules, so it may lie inside a list:
  // "items.1.name" erases name from the first item. A parent that is not a TemplateData map is
  // left alone without an error.
  Value parent = Get(key.substr(0, dot));
  if (parent.IsMap()) {
    // The local handle shares entries with the tree, so erasing through it changes the tree.
    TemplateData map = parent.AsMap();
    map.Erase(key.substr(dot + 1));
  }
}

TemplateData TemplateData::Merge(const TemplateData& other) const {
  return MergeData(*this, other, false);
}

TemplateData TemplateData::MergeAppend(const TemplateData& other) const {
  return MergeData(*this, other, true);
}

TemplateData TemplateData::Clone() const { return CloneMap(*this); }

TemplateData TemplateData::ShallowClone() const {
  TemplateData copy = CopyMapShell(*this);
  // Adding or removing keys in the copy does not affect this map, but nested maps and lists remain
  // shared between the two.
  copy.impl()->entries = entries();
  return copy;
}

TemplateData TemplateData::Restored(std::vector<std::pair<std::string, Value>> entries) const {
  // Built without CopyMapShell, so the withheld mark is not carried over. The given entries are
  // laid over the existing ones, and the last wins if a key is repeated.
  TemplateData copy = IsPlain() ? TemplateData::NewPlain() : TemplateData::New();
  if (impl_) copy.impl_->entries = impl_->entries;
  for (auto& [key, value] : entries) copy.impl_->entries.insert_or_assign(key, std::move(value));
  return copy;
}

// Compares whole top-level keys, so a dotted name is not followed as a path. The withheld mark is
// kept, but the result is created with New even if this map is plain.
TemplateData TemplateData::Without(const std::vector<std::string_view>& keys) const {
  TemplateData copy = TemplateData::New();
  if (impl_) copy.impl()->withheld = impl_->withheld;
  auto& out = copy.impl()->entries;
  for (const auto& [key, item] : entries()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      out.emplace_hint(out.end(), key, item);
    }
  }
  return copy;
}

TemplateData TemplateData::StringifyKeys() const { return StringifyMap(*this); }

}  // namespace quolm::data
