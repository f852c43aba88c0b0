/*
 * Decodes JSON bytes into template Values through the parser's event callbacks. DecodeJSON runs
 * the parser over a Builder, which keeps a stack of open containers and hands each finished value
 * to the container around it, or stores it as the result when none is open. A callback that
 * returns false ends the parse, and the error the builder recorded is then what the caller gets.
 * UnmarshalJSON adds the demand that the outermost value be an object or null.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "templates/data/json.h"

namespace quolm::templates::data {

namespace {

// Builds Values straight from the parser's events, so no intermediate JSON tree is made.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Emit(Value()); }
  bool boolean(bool value) override { return Emit(Value(value)); }
  bool number_integer(number_integer_t value) override {
    return Emit(Value(static_cast<double>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Emit(Value(static_cast<double>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override { return Emit(Value(value)); }
  bool string(string_t& value) override { return Emit(Value(std::move(value))); }
  bool binary(binary_t&) override { return Emit(Value()); }

  bool start_object(std::size_t) override {
    if (!Enter()) return false;
    frames_.push_back(Frame{true, TemplateData::NewPlain(), {}, {}});
    return true;
  }
  // The key waits in the object's frame until its value is complete, which for a nested container
  // is only at the closing bracket.
  bool key(string_t& value) override {
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override {
    if (!Enter()) return false;
    frames_.push_back(Frame{false, TemplateData(), {}, {}});
    return true;
  }
  bool end_array() override { return Leave(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    std::string_view text = error.what();
    // The library's messages start with "[json.exception.parse_error.101] ".
    if (text.starts_with('[')) {
      size_t end = text.find("] ");
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    error_ = base::Error::New(fmt::format("json: {}", text));
    return false;
  }

  base::Error& error() { return error_; }
  Value& result() { return result_; }

 private:
  struct Frame {
    bool object;
    TemplateData map;
    std::string key;
    std::vector<Value> items;
  };

  // Called before a frame is pushed, so exactly kMaxDepth nested containers are accepted and the
  // next one fails. The limit also bounds the nesting of the Values built here.
  bool Enter() {
    if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = base::Error::New(fmt::format("json: exceeded max depth of {}", kMaxDepth));
      return false;
    }
    return true;
  }

  // The frame is popped before Emit so that the finished container lands in its parent. For
  // {"a":[1,2]}, the closing bracket pops the list and stores it under "a"; the closing brace pops
  // the object, and with the stack empty it becomes the result.
  bool Leave() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.object) return Emit(Value(std::move(frame.map)));
    return Emit(Value::List(ListKind::kGeneric, std::move(frame.items)));
  }

  bool Emit(Value value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.object) {
      // A repeated key replaces the earlier value: {"a":1,"a":2} yields a = 2.
      top.map.impl()->entries.insert_or_assign(std::move(top.key), std::move(value));
      top.key.clear();
    } else {
      top.items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  Value result_;
  base::Error error_;
};

// Names a value's kind for error messages. The one number case suffices because Builder turns
// integers into doubles too.
std::string_view JsonKindName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kFloat:
      return "a number";
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kList:
      return "an array";
    default:
      return "an object";
  }
}

}  // namespace

base::Result<Value> DecodeJSON(std::string_view bytes) {
  Builder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes, &builder);
  } catch (const nlohmann::json::exception& e) {
    return base::Error::New(fmt::format("json: {}", e.what()));
  }
  if (!ok) {
    if (builder.error()) return builder.error();
    return base::Error::New("json: invalid document");
  }
  return std::move(builder.result());
}

base::Result<TemplateData> UnmarshalJSON(std::string_view bytes) {
  auto decoded = DecodeJSON(bytes);
  if (!decoded.ok()) return decoded.error();
  // "null" decodes into no map at all, as it would into any other reference type.
  if (decoded->IsNull()) return TemplateData();
  if (!decoded->IsMap()) {
    return base::Error::New(fmt::format("json: cannot decode {} into template data, want an object",
                                        JsonKindName(*decoded)));
  }
  TemplateData top = decoded->AsMap();
  // Changes only the outermost map; nested maps stay as start_object created them.
  top.impl()->plain = false;
  return top;
}

}  // namespace quolm::templates::data
