#include "scripting/v8/convert.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <unordered_map>

namespace quolm::scripting::v8 {

namespace js = ::v8;

namespace {

// Deep enough for any real data; shallow enough that the recursion below cannot exhaust the
// C++ stack, and small enough that a cyclic value is reported at once.
constexpr int kMaxDepth = 512;
// Shared sub-objects are copied, so `a = [a, a]` repeated 40 times would explode; this bounds
// the copy.
constexpr size_t kMaxNodes = 4'000'000;
// The bytes of text the copy may allocate. A string is copied once however often the result
// refers to it (`new Array(200000).fill(big)` holds one copy of `big`), but many distinct
// strings made cheaply in the heap (slices and concatenations share their characters there)
// would still become gigabytes once each is copied out on its own.
constexpr size_t kMaxBytes = size_t{128} << 20;
// The text the value stands for, a shared string counted at every reference: what its text
// form holds once a template renders it, which must stay far below what exhausts memory.
constexpr size_t kMaxReferencedBytes = size_t{256} << 20;
constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53

js::Local<js::String> NewString(js::Isolate* isolate, const std::string& text) {
  return js::String::NewFromUtf8(isolate, text.data(), js::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .FromMaybe(js::String::Empty(isolate));
}

std::string DateText(double ms) {
  if (!std::isfinite(ms)) return "";
  auto seconds = static_cast<std::time_t>(std::floor(ms / 1000));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

class Converter {
 public:
  Converter(js::Isolate* isolate, js::Local<js::Context> context, std::string* error)
      : isolate_(isolate), context_(context), error_(error) {}

  bool Convert(js::Local<js::Value> value, JsValue* out, int depth) {
    if (++nodes_ > kMaxNodes) {
      *error_ = fmt::format("value has more than {} elements", kMaxNodes);
      return false;
    }
    if (value->IsUndefined()) return true;
    if (value->IsNull()) {
      out->kind = JsValue::Kind::kNull;
      return true;
    }
    if (value->IsBoolean()) {
      out->kind = JsValue::Kind::kBool;
      out->boolean = value->IsTrue();
      return true;
    }
    if (value->IsNumber()) {
      SetNumber(value.As<js::Number>()->Value(), out);
      return true;
    }
    if (value->IsString()) {
      out->kind = JsValue::Kind::kString;
      return Text(value.As<js::String>(), &out->text);
    }
    if (value->IsBigInt()) {
      bool lossless = false;
      int64_t i = value.As<js::BigInt>()->Int64Value(&lossless);
      if (lossless) {
        out->kind = JsValue::Kind::kInt;
        out->integer = i;
      } else {
        out->kind = JsValue::Kind::kDouble;
        out->number = value->NumberValue(context_).FromMaybe(NAN);
      }
      return true;
    }
    if (value->IsSymbol() || value->IsFunction()) return true;  // no data form: absent
    if (depth >= kMaxDepth) {
      *error_ = fmt::format("value is nested more than {} levels deep (is it cyclic?)", kMaxDepth);
      return false;
    }
    if (value->IsDate()) {
      out->kind = JsValue::Kind::kString;
      out->text = std::make_shared<const std::string>(DateText(value.As<js::Date>()->ValueOf()));
      return true;
    }
    if (value->IsArray()) return ConvertArray(value.As<js::Array>(), out, depth);
    if (value->IsTypedArray()) return ConvertTypedArray(value.As<js::TypedArray>(), out, depth);
    if (value->IsObject()) return ConvertObject(value.As<js::Object>(), out, depth);
    return true;
  }

 private:
  static void SetNumber(double d, JsValue* out) {
    if (std::trunc(d) == d && std::fabs(d) <= kMaxSafeInteger && !(d == 0 && std::signbit(d))) {
      out->kind = JsValue::Kind::kInt;
      out->integer = static_cast<int64_t>(d);
    } else {
      out->kind = JsValue::Kind::kDouble;
      out->number = d;
    }
  }

  bool ConvertArray(js::Local<js::Array> array, JsValue* out, int depth) {
    out->kind = JsValue::Kind::kList;
    uint32_t length = array->Length();
    if (length > kMaxNodes) {
      *error_ = fmt::format("value has more than {} elements", kMaxNodes);
      return false;
    }
    out->items.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
      js::Local<js::Value> item;
      if (!array->Get(context_, i).ToLocal(&item)) return false;
      if (!Convert(item, &out->items[i], depth + 1)) return false;
    }
    return true;
  }

  bool ConvertTypedArray(js::Local<js::TypedArray> array, JsValue* out, int depth) {
    out->kind = JsValue::Kind::kList;
    size_t length = array->Length();
    if (length > kMaxNodes) {
      *error_ = fmt::format("value has more than {} elements", kMaxNodes);
      return false;
    }
    out->items.resize(length);
    for (size_t i = 0; i < length; ++i) {
      js::Local<js::Value> item;
      if (!array->Get(context_, static_cast<uint32_t>(i)).ToLocal(&item)) return false;
      if (!Convert(item, &out->items[i], depth + 1)) return false;
    }
    return true;
  }

  bool ConvertObject(js::Local<js::Object> object, JsValue* out, int depth) {
    out->kind = JsValue::Kind::kMap;
    js::Local<js::Array> keys;
    if (!object
             ->GetOwnPropertyNames(
                 context_, static_cast<js::PropertyFilter>(js::ONLY_ENUMERABLE | js::SKIP_SYMBOLS),
                 js::KeyConversionMode::kConvertToString)
             .ToLocal(&keys)) {
      return false;
    }
    uint32_t length = keys->Length();
    out->entries.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
      js::Local<js::Value> key;
      js::Local<js::Value> item;
      if (!keys->Get(context_, i).ToLocal(&key)) return false;
      if (!object->Get(context_, key).ToLocal(&item)) return false;
      std::string name = key->IsString() ? Utf8(isolate_, key.As<js::String>()) : std::string();
      if (!Spend(name.size())) return false;
      out->entries.emplace_back(std::move(name), JsValue());
      if (!Convert(item, &out->entries.back().second, depth + 1)) return false;
    }
    return true;
  }

  // The text of a string, shared with every earlier occurrence of the same string in this
  // value. Strings are found by their hash; the first string seen with a hash stands for it,
  // and another string with that hash shares its copy when the characters are equal, so even
  // many equal strings made one by one cost one copy and one comparison each.
  bool Text(js::Local<js::String> text, std::shared_ptr<const std::string>* out) {
    if (text->Length() == 0) {
      *out = Empty();
      return true;
    }
    auto [seen, inserted] = strings_.try_emplace(text->GetIdentityHash());
    if (!inserted && (seen->second.string == text || seen->second.string->StringEquals(text))) {
      *out = seen->second.copy;
      return Refer((*out)->size());
    }
    const auto size = static_cast<size_t>(text->Utf8Length(isolate_));
    if (!Refer(size) || !Spend(size)) return false;
    *out = std::make_shared<const std::string>(Utf8(isolate_, text));
    if (inserted) seen->second = {text, *out};
    return true;
  }

  const std::shared_ptr<const std::string>& Empty() {
    if (empty_ == nullptr) empty_ = std::make_shared<const std::string>();
    return empty_;
  }

  bool Refer(size_t bytes) {
    referenced_ += bytes;
    if (referenced_ <= kMaxReferencedBytes) return true;
    *error_ = fmt::format("value refers to more than {} bytes of text", kMaxReferencedBytes);
    return false;
  }

  bool Spend(size_t bytes) {
    bytes_ += bytes;
    if (bytes_ <= kMaxBytes) return true;
    *error_ = fmt::format("value holds more than {} bytes of text", kMaxBytes);
    return false;
  }

  js::Isolate* isolate_;
  js::Local<js::Context> context_;
  std::string* error_;
  size_t nodes_ = 0;
  size_t bytes_ = 0;
  size_t referenced_ = 0;
  struct Seen {
    js::Local<js::String> string;
    std::shared_ptr<const std::string> copy;
  };
  std::unordered_map<int, Seen> strings_;
  std::shared_ptr<const std::string> empty_;
};

// Makes the interpreter's form of a value. A text held once on our side (shared by many
// references) becomes one string in the heap, not one per reference.
class Builder {
 public:
  Builder(js::Isolate* isolate, js::Local<js::Context> context)
      : isolate_(isolate), context_(context) {}

  js::Local<js::Value> Build(const JsValue& value) {
    switch (value.kind) {
      case JsValue::Kind::kUndefined:
        return js::Undefined(isolate_);
      case JsValue::Kind::kNull:
        return js::Null(isolate_);
      case JsValue::Kind::kBool:
        return js::Boolean::New(isolate_, value.boolean);
      case JsValue::Kind::kInt:
        return js::Number::New(isolate_, static_cast<double>(value.integer));
      case JsValue::Kind::kDouble:
        return js::Number::New(isolate_, value.number);
      case JsValue::Kind::kString:
        return String(value.text.get());
      case JsValue::Kind::kList:
        return List(value);
      case JsValue::Kind::kMap:
        return Map(value);
    }
    return js::Undefined(isolate_);
  }

 private:
  js::Local<js::String> String(const std::string* text) {
    if (text == nullptr) return js::String::Empty(isolate_);
    auto [made, inserted] = strings_.try_emplace(text);
    if (inserted) made->second = NewString(isolate_, *text);
    return made->second;
  }

  js::Local<js::Value> List(const JsValue& value) {
    js::Local<js::Array> array = js::Array::New(isolate_, static_cast<int>(value.items.size()));
    for (size_t i = 0; i < value.items.size(); ++i) {
      // A failure here means the isolate is terminating; the call fails right after.
      if (array->CreateDataProperty(context_, static_cast<uint32_t>(i), Build(value.items[i]))
              .IsNothing()) {
        break;
      }
    }
    return array;
  }

  js::Local<js::Value> Map(const JsValue& value) {
    js::Local<js::Object> object = js::Object::New(isolate_);
    for (const auto& [key, item] : value.entries) {
      // CreateDataProperty defines own properties, so keys such as "__proto__" stay data.
      if (object->CreateDataProperty(context_, NewString(isolate_, key), Build(item)).IsNothing()) {
        break;
      }
    }
    return object;
  }

  js::Isolate* isolate_;
  js::Local<js::Context> context_;
  std::unordered_map<const std::string*, js::Local<js::String>> strings_;
};

}  // namespace

std::string Utf8(js::Isolate* isolate, js::Local<js::String> text) {
  int size = text->Utf8Length(isolate);
  std::string out(static_cast<size_t>(size), '\0');
  text->WriteUtf8(isolate, out.data(), size, nullptr,
                  js::String::NO_NULL_TERMINATION | js::String::REPLACE_INVALID_UTF8);
  return out;
}

js::Local<js::Value> ToV8(js::Isolate* isolate, js::Local<js::Context> context,
                          const JsValue& value) {
  Builder builder(isolate, context);
  return builder.Build(value);
}

bool FromV8(js::Isolate* isolate, js::Local<js::Context> context, js::Local<js::Value> value,
            JsValue* out, std::string* error) {
  Converter converter(isolate, context, error);
  return converter.Convert(value, out, 0);
}

}  // namespace quolm::scripting::v8
