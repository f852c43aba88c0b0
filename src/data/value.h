// The value model of template data: a small variant of null, bool, int64, double, string,
// maps (string-keyed TemplateData or non-string-keyed), typed lists and opaque objects.
// Copying a Value never allocates: strings, maps and lists are shared by reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace quolm::data {

class Value;
class TemplateData;

// Element kind of a list. kGeneric holds any values (what the JSON and YAML readers make);
// the others are typed lists that accept only values of that kind. kDataSet is the named
// list-of-TemplateData kind (rows of a CSV file).
enum class ListKind : uint8_t {
  kGeneric,
  kString,
  kInt,
  kInt64,
  kFloat32,
  kFloat64,
  kBool,
  kMap,
  kAnyKeyMap,
  kTemplateData,
  kDataSet,
};

// The string-keyed map behind a TemplateData. Keys are kept sorted (byte order), so that
// iteration, keys() and JSON output are deterministic; lookup by string_view never allocates.
struct MapImpl {
  std::map<std::string, Value, std::less<>> entries;
  // True for a "plain" map as produced by the JSON/YAML readers for nested objects; false for
  // a TemplateData proper. Every operation treats both alike except where noted.
  bool plain = false;
  // Entries held elsewhere for a while (a large site's page texts, kept on disk during a
  // build): looking one of these keys up, or reading the map whole (its entries or size), is
  // counted as a withheld read (see WithheldReads). Copies of the map carry the mark.
  const std::vector<std::string_view>* withheld = nullptr;
};

// Counts, while it lives, the reads of withheld entries made on this thread, so that a render
// that needed them can be done again with the entries back in place. Scopes nest.
class WithheldReads {
 public:
  WithheldReads();
  ~WithheldReads();
  WithheldReads(const WithheldReads&) = delete;
  WithheldReads& operator=(const WithheldReads&) = delete;
  bool any() const { return count_ > 0; }
  // Called by the map reads above; counts for the innermost scope of this thread, if any.
  static void Note();

 private:
  size_t count_ = 0;
  WithheldReads* outer_;
};

// A map with at least one key that is not a string (YAML only). Keys are scalars; entries
// keep document order.
struct AnyKeyMapImpl {
  std::vector<std::pair<Value, Value>> entries;
};

struct StringRef {
  std::shared_ptr<const std::string> text;
};

// A list with its element kind. `items` may be null: a list that was never created (length 0,
// not truthy, missing when rendered).
struct ListRef {
  ListKind kind = ListKind::kGeneric;
  std::shared_ptr<std::vector<Value>> items;
};

struct AnyKeyMapRef {
  std::shared_ptr<AnyKeyMapImpl> map;  // may be null
};

// Any other object another module stores (for example a record of the website model). Never
// looked into by template data. `type_name` is what %T prints. `is_reference` marks
// references (functions, pointers) whose truthiness is "not null"; structured objects are
// always truthy.
struct OpaqueRef {
  std::shared_ptr<const void> object;
  std::string_view type_name;
  bool is_reference = false;
  // The object's default text form (%v); without it the text is "<type_name>".
  std::string (*to_text)(const void* object) = nullptr;
};

// TemplateData: a reference-counted string-keyed map; copying shares the map. It may be
// null (no map at all), which differs from an empty map.
class TemplateData {
 public:
  TemplateData() = default;        // null
  static TemplateData New();       // empty map
  static TemplateData NewPlain();  // empty plain map
  explicit TemplateData(std::shared_ptr<MapImpl> impl) : impl_(std::move(impl)) {}

  bool IsNull() const { return impl_ == nullptr; }
  bool IsPlain() const { return impl_ && impl_->plain; }
  size_t Size() const {
    if (!impl_) return 0;
    if (impl_->withheld != nullptr) WithheldReads::Note();
    return impl_->entries.size();
  }
  const std::shared_ptr<MapImpl>& impl() const { return impl_; }
  bool SameMap(const TemplateData& other) const { return impl_ == other.impl_; }

  // Direct access to the top-level entries (no key-path parsing).
  const Value* Find(std::string_view key) const;
  void Put(std::string key, Value value);  // requires a non-null map
  bool Erase(std::string_view key);

  // Entries in key order (empty for null).
  const std::map<std::string, Value, std::less<>>& entries() const;

  // Key-path operations (template_data.cpp). Reads never fail: an unreachable path is null.
  // "" reads the receiver itself; list positions are 1-based; keys(), length() and count()
  // may stand anywhere in a path.
  Value Get(std::string_view key) const;
  bool Has(std::string_view key) const;  // IsTruthy(Get(key))
  std::vector<std::string> Keys(std::string_view key) const;
  int64_t Len(std::string_view key) const;

  // Writers cross maps only and check everything before the first change, so a failed write
  // leaves the data unchanged. A null receiver is refused.
  base::Error Set(std::string_view key, Value value);
  base::Error Add(std::string_view key, Value value);
  base::Error Replace(std::string_view key, Value value);
  // Appends to the list at `key`, creating a one-element generic list when there is none.
  // The list is copied first unless this map holds its only reference, so other holders of
  // the old list never see the new element.
  base::Error Append(std::string_view key, Value value);
  void Delete(std::string_view key);

  // New maps; neither the receiver nor `other` is modified.
  TemplateData Merge(const TemplateData& other) const;
  TemplateData MergeAppend(const TemplateData& other) const;
  TemplateData Clone() const;         // deep copy; null for null
  TemplateData ShallowClone() const;  // one level; an empty map for null
  TemplateData Without(const std::vector<std::string_view>& keys) const;
  TemplateData StringifyKeys() const;  // non-string-keyed maps become plain maps; null for null
  // A copy of a map with withheld entries (see MapImpl::withheld) that holds `entries` in their
  // place and is not marked; reading the receiver this way is not counted.
  TemplateData Restored(std::vector<std::pair<std::string, Value>> entries) const;

 private:
  std::shared_ptr<MapImpl> impl_;
};

class Value {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kInt,
    kFloat,
    kString,
    kMap,
    kAnyKeyMap,
    kList,
    kOpaque
  };

  Value() = default;
  Value(std::nullptr_t) {}                              // NOLINT
  Value(bool b) : v_(b) {}                              // NOLINT
  Value(int i) : v_(static_cast<int64_t>(i)) {}         // NOLINT
  Value(int64_t i) : v_(i) {}                           // NOLINT
  Value(double d) : v_(d) {}                            // NOLINT
  Value(const char* s) : Value(std::string(s)) {}       // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT
  Value(std::string s)                                  // NOLINT
      : v_(StringRef{std::make_shared<const std::string>(std::move(s))}) {}
  Value(StringRef s) : v_(std::move(s)) {}     // NOLINT
  Value(TemplateData m) : v_(std::move(m)) {}  // NOLINT
  Value(AnyKeyMapRef m) : v_(std::move(m)) {}  // NOLINT
  Value(ListRef l) : v_(std::move(l)) {}       // NOLINT
  Value(OpaqueRef o) : v_(std::move(o)) {}     // NOLINT

  // A 32-bit float is only ever an element of a kFloat32 list; it is stored as a double
  // holding the float's exact value.
  static Value List(ListKind kind, std::vector<Value> items);
  static Value NullList(ListKind kind) { return Value(ListRef{kind, nullptr}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInt() const { return kind() == Kind::kInt; }
  bool IsFloat() const { return kind() == Kind::kFloat; }
  bool IsNumber() const { return IsInt() || IsFloat(); }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsMap() const { return kind() == Kind::kMap; }  // TemplateData or plain map
  bool IsAnyKeyMap() const { return kind() == Kind::kAnyKeyMap; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsOpaque() const { return kind() == Kind::kOpaque; }

  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsString() const { return *std::get<StringRef>(v_).text; }
  const TemplateData& AsMap() const { return std::get<TemplateData>(v_); }
  const AnyKeyMapRef& AsAnyKeyMap() const { return std::get<AnyKeyMapRef>(v_); }
  const ListRef& AsList() const { return std::get<ListRef>(v_); }
  const OpaqueRef& AsOpaque() const { return std::get<OpaqueRef>(v_); }

  const auto& variant() const { return v_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, StringRef, TemplateData, AnyKeyMapRef,
               ListRef, OpaqueRef>
      v_;
};

// The name %T prints for a value; these are the type names users of earlier versions saw in
// messages: "<nil>", "bool", "int", "float64",
// "string", "data.TemplateData" (a TemplateData proper), "map[string]interface {}" (a plain
// map), "map[interface {}]interface {}", list kinds as ListKindName, and an opaque value's
// own type_name.
std::string_view KindName(const Value& value);
// The name of a list kind: "[]interface {}", "[]string", "[]int", "[]int64", "[]float32",
// "[]float64", "[]bool", "[]map[string]interface {}", "[]map[interface {}]interface {}",
// "[]data.TemplateData", "data.TemplateDataSet".
std::string_view ListKindName(ListKind kind);

// The default text form (%v): integers in decimal, floats as base::FormatFloat, booleans
// "true"/"false", strings unchanged, null "<nil>", lists "[a b c]", maps "map[k:v k2:v2]"
// with sorted keys, opaque values as "<type_name>".
std::string ToText(const Value& value);
void AppendText(std::string& out, const Value& value);

// A bound on the text a value may turn into when a page shows it (its text form or an
// encoding of it): data that shares one node many times (YAML aliases, repeated plugin
// strings) is small in memory but can spell out gigabytes.
inline constexpr size_t kMaxValueTextBytes = size_t{256} << 20;

// True when the text form of `value` takes more than `limit` bytes. Counts the strings, keys,
// scalars and separators (a lower bound of every text form and encoding) and stops as soon as
// the count passes `limit`, so the answer costs at most about `limit` steps.
bool TextLongerThan(const Value& value, size_t limit);

}  // namespace quolm::data
