/*
 * Turns YAML text into a Value tree by walking libyaml's event stream. Reader::Read pulls events
 * one at a time; scalars are typed by Resolve, open sequences and mappings live as Frames on a
 * stack, and each finished node passes through Emit, which hands it to the innermost open frame
 * or, with none open, makes it the result. Anchored nodes are kept by name, and an alias emits a
 * clone. Merge keys are collected while a mapping is open and applied when it closes. Reading
 * stops at the end of the first document.
 */
#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "data/json.h"
#include "data/template_data.h"
#include "data/yaml.h"

namespace quolm::data {

namespace {

using base::Error;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
// Nodes that aliases may add beyond the document's own: at least this many, and at most
// kAliasFactor times the nodes written out. Aliases are expanded into copies (so that writing
// into one place never changes another), which a "billion laughs" document would otherwise
// turn into gigabytes.
constexpr int64_t kAliasFloor = 200000;
// The factor takes over from the floor at 50,000 written nodes: 100,000 of them allow 400,000
// alias nodes, while 10,000 still allow 200,000.
constexpr int64_t kAliasFactor = 4;

// Size of a finished node, for the alias limits.
struct Extent {
  int64_t nodes = 1;  // nodes in the subtree, aliases expanded
  int height = 1;     // nesting levels in the subtree
};

struct Anchored {
  Value value;
  Extent extent;
};

// A sequence or mapping whose end event has not arrived yet. Its extent starts at one node and one
// level for itself and grows as children are emitted.
struct Frame {
  bool mapping = false;
  std::string anchor;
  Extent extent;
  // Sequence items.
  std::vector<Value> items;
  // Mapping state: the pending key, then entries as they come. String keys go into `map`
  // with their lines in `key_lines` (for duplicate messages); once a key is not a string,
  // every entry moves into `any` and duplicates are found through `any_lines`.
  bool have_key = false;
  bool key_is_merge = false;
  Value key;
  int key_line = 0;
  TemplateData map;
  // The pointers refer to keys stored inside `map`, so this list must be cleared whenever that map
  // is replaced.
  std::vector<std::pair<const std::string*, int>> key_lines;
  bool any_mode = false;
  std::vector<std::pair<Value, Value>> any;
  std::unordered_map<std::string, int> any_lines;
  std::vector<Value> merges;
  int merge_line = 0;
};

std::string KeyText(const Value& key) { return key.IsString() ? key.AsString() : ToText(key); }

class Reader {
 public:
  explicit Reader(std::string_view bytes) {
    yaml_parser_initialize(&parser_);
    // libyaml reads from these bytes without copying them, so the input has to outlive the Reader.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  base::Result<Value> Read() {
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return ParserError();
      bool done = false;
      Error err = Handle(event, done);
      // The event owns the strings that Handle looks at through views, so it is deleted after
      // Handle returns, and before the error check so that both outcomes free it.
      yaml_event_delete(&event);
      if (err) return err;
      // An input without any document ends at the stream end with `result_` still a null Value.
      if (done) return std::move(result_);
    }
  }

 private:
  Error ParserError() const {
    std::string_view problem = parser_.problem ? parser_.problem : "invalid document";
    if (parser_.error == YAML_READER_ERROR) {
      return Error::New(fmt::format("yaml: {}", problem));
    }
    int line = static_cast<int>(parser_.problem_mark.line) + 1;
    if (parser_.context && parser_.error == YAML_PARSER_ERROR) {
      return Error::New(fmt::format("yaml: line {}: {} {}", line, parser_.context, problem));
    }
    return Error::New(fmt::format("yaml: line {}: {}", line, problem));
  }

  static int LineOf(const yaml_event_t& event) {
    return static_cast<int>(event.start_mark.line) + 1;
  }

  static std::string_view AnchorOf(const unsigned char* anchor) {
    return anchor ? std::string_view(reinterpret_cast<const char*>(anchor)) : std::string_view();
  }

  Error Handle(const yaml_event_t& event, bool& done) {
    switch (event.type) {
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        done = true;
        return Error();
      case YAML_SCALAR_EVENT:
        return OnScalar(event);
      case YAML_ALIAS_EVENT:
        return OnAlias(event);
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
          return Error::New(
              fmt::format("yaml: line {}: exceeded max depth of {}", LineOf(event), kMaxDepth));
        }
        ++real_nodes_;
        Frame& frame = frames_.emplace_back();
        frame.mapping = event.type == YAML_MAPPING_START_EVENT;
        const unsigned char* anchor =
            frame.mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        // Copied because the event is deleted before the frame closes. The anchor is registered in
        // CloseFrame, so an alias inside its own collection cannot reach the unfinished node.
        frame.anchor = std::string(AnchorOf(anchor));
        if (frame.mapping) frame.map = TemplateData::NewPlain();
        return Error();
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return CloseFrame(LineOf(event));
      default:
        return Error();
    }
  }

  Error OnScalar(const yaml_event_t& event) {
    ++real_nodes_;
    const auto& scalar = event.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(scalar.value), scalar.length);
    std::string_view tag =
        scalar.tag ? std::string_view(reinterpret_cast<const char*>(scalar.tag)) : "";
    int line = LineOf(event);
    bool merge_key = false;
    auto value = Resolve(text, tag, scalar.style, line, merge_key);
    if (!value.ok()) return value.error();
    std::string_view anchor = AnchorOf(scalar.anchor);
    if (!anchor.empty()) anchors_.insert_or_assign(std::string(anchor), Anchored{*value, {}});
    return Emit(std::move(value.value()), Extent{}, line, merge_key);
  }

  // Picks the type of a scalar from its tag, or from its text when it has no tag. `merge_key` is
  // set to true here but never to false, so the caller must pass it in as false.
  base::Result<Value> Resolve(std::string_view text, std::string_view tag,
                              yaml_scalar_style_t style, int line, bool& merge_key) {
    bool plain = style == YAML_PLAIN_SCALAR_STYLE;
    if (tag.empty()) {
      // Quoting or block style makes a string whatever the text says: 12 in quotes stays text.
      if (!plain) return Value(std::string(text));
      // A quoted << is an ordinary string key. Emit ignores the flag unless the scalar stands as a
      // mapping key.
      if (text == "<<") merge_key = true;
      return ResolvePlainScalar(text);
    }
    if (!tag.starts_with(kTagPrefix)) return Value(std::string(text));
    std::string_view name = tag.substr(kTagPrefix.size());
    if (name == "str" || name == "timestamp") return Value(std::string(text));
    if (name == "null") return Value();
    if (name == "merge") {
      merge_key = true;
      return Value(std::string(text));
    }
    if (name == "binary") return DecodeBase64(text, line);
    Value resolved = ResolvePlainScalar(text);
    // The text must already read as the tagged type: !!int 12 fits, !!int 1.5 is an error.
    bool fits = (name == "int" && resolved.IsInt()) || (name == "float" && resolved.IsNumber()) ||
                (name == "bool" && resolved.IsBool());
    // The text 3 under !!float resolves to an integer first and is turned into 3.0 here.
    if (name == "float" && resolved.IsInt())
      resolved = Value(static_cast<double>(resolved.AsInt()));
    if (fits) return resolved;
    if (name == "int" || name == "float" || name == "bool") {
      return Error::New(
          fmt::format("yaml: line {}: cannot decode {} as !!{}", line, base::Quote(text), name));
    }
    return Value(std::string(text));
  }

  // Each character adds six bits, and a byte is taken off the top once eight are there. For "TWE="
  // the values 19, 22 and 4 give 'M' (leaving 4 bits), then 'a' (leaving 2 bits, which are
  // dropped). Line breaks, blanks and '=' are skipped wherever they stand.
  static base::Result<Value> DecodeBase64(std::string_view text, int line) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
      int v;
      if (c >= 'A' && c <= 'Z')
        v = c - 'A';
      else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 26;
      else if (c >= '0' && c <= '9')
        v = c - '0' + 52;
      else if (c == '+')
        v = 62;
      else if (c == '/')
        v = 63;
      else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
        continue;
      else
        return Error::New(fmt::format("yaml: line {}: invalid !!binary data", line));
      buffer = (buffer << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((buffer >> bits) & 0xFF);
      }
    }
    return Value(std::move(out));
  }

  Error OnAlias(const yaml_event_t& event) {
    int line = LineOf(event);
    std::string_view name = AnchorOf(event.data.alias.anchor);
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) {
      return Error::New(fmt::format("yaml: line {}: unknown anchor '{}' referenced", line, name));
    }
    const Anchored& anchored = it->second;
    ++real_nodes_;
    alias_nodes_ += anchored.extent.nodes;
    // Checked before CloneValue, so the copy that would pass the limit is never made.
    if (alias_nodes_ > std::max(kAliasFloor, kAliasFactor * real_nodes_)) {
      return Error::New("yaml: document contains excessive aliasing");
    }
    // The clone brings its own levels along: 3 open frames plus a target of height 4 count as
    // depth 7.
    if (frames_.size() + static_cast<size_t>(anchored.extent.height) >
        static_cast<size_t>(kMaxDepth)) {
      return Error::New(fmt::format("yaml: line {}: exceeded max depth of {}", line, kMaxDepth));
    }
    return Emit(CloneValue(anchored.value), anchored.extent, line, false);
  }

  Error CloseFrame(int line) {
    // Popped before Emit runs, because Emit takes the last frame as the parent of the value.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Value value;
    if (frame.mapping) {
      // Merges come before the look at `any_mode`, since a merged key that is not a string can
      // switch the mode. Waiting until the end also lets explicit keys win wherever "<<" stands in
      // the mapping.
      if (Error err = ApplyMerges(frame, line)) return err;
      if (frame.any_mode) {
        auto impl = std::make_shared<AnyKeyMapImpl>();
        impl->entries = std::move(frame.any);
        value = Value(AnyKeyMapRef{std::move(impl)});
      } else {
        value = Value(std::move(frame.map));
      }
    } else {
      value = Value::List(ListKind::kGeneric, std::move(frame.items));
    }
    if (!frame.anchor.empty()) {
      anchors_.insert_or_assign(std::move(frame.anchor), Anchored{value, frame.extent});
    }
    return Emit(std::move(value), frame.extent, line, false);
  }

  // Adds `key` unless present: merged entries never override explicit ones, and earlier
  // merge sources win over later ones.
  static void AddIfAbsent(Frame& frame, const Value& key, const Value& value) {
    if (!key.IsString() && !frame.any_mode) SwitchToAnyMode(frame);
    if (!frame.any_mode) {
      frame.map.impl()->entries.try_emplace(key.AsString(), value);
      return;
    }
    if (frame.any_lines.try_emplace(KeyText(key), 0).second) frame.any.emplace_back(key, value);
  }

  static Error ApplyMerges(Frame& frame, int line) {
    for (const Value& source : frame.merges) {
      if (source.IsMap()) {
        for (const auto& [key, value] : source.AsMap().entries()) {
          AddIfAbsent(frame, Value(key), value);
        }
      } else if (source.IsAnyKeyMap() && source.AsAnyKeyMap().map) {
        for (const auto& [key, value] : source.AsAnyKeyMap().map->entries) {
          AddIfAbsent(frame, key, value);
        }
      }
    }
    return Error();
  }

  // Moves what has been gathered so far into the list form. `key_lines` points at keys inside the
  // map, so the lines are copied out before the map is dropped. Callers check `any_mode` first, so
  // this runs at most once per frame.
  static void SwitchToAnyMode(Frame& frame) {
    frame.any_mode = true;
    for (const auto& [key_ptr, key_line] : frame.key_lines) frame.any_lines[*key_ptr] = key_line;
    // Merged-in keys that are in the map but have no line of their own.
    for (auto& [key, value] : frame.map.impl()->entries) {
      frame.any_lines.try_emplace(key, 0);
      frame.any.emplace_back(Value(key), std::move(value));
    }
    frame.map = TemplateData();
    frame.key_lines.clear();
  }

  static Error Duplicate(std::string_view key_text, int line, int first_line) {
    return Error::New(fmt::format("yaml: line {}: mapping key {} already defined at line {}", line,
                                  base::Quote(key_text), first_line));
  }

  Error AddEntry(Frame& frame, Value key, Value value, int line) {
    if (!key.IsString() && !frame.any_mode) SwitchToAnyMode(frame);
    if (!frame.any_mode) {
      auto [it, inserted] = frame.map.impl()->entries.try_emplace(key.AsString(), std::move(value));
      if (!inserted) {
        int first_line = 0;
        for (const auto& [key_ptr, key_line] : frame.key_lines) {
          if (*key_ptr == it->first) first_line = key_line;
        }
        return Duplicate(it->first, line, first_line);
      }
      frame.key_lines.emplace_back(&it->first, line);
      return Error();
    }
    std::string text = KeyText(key);
    auto [it, inserted] = frame.any_lines.try_emplace(text, line);
    if (!inserted) return Duplicate(text, line, it->second);
    frame.any.emplace_back(std::move(key), std::move(value));
    return Error();
  }

  // Attaches a finished node to the innermost frame. In a mapping, nodes alternate between key and
  // value: the first is parked in `top.key` with `have_key` set, and the next one completes the
  // entry.
  Error Emit(Value value, Extent extent, int line, bool merge_key) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return Error();
    }
    Frame& top = frames_.back();
    // For [a, [b, c]] the inner list has 3 nodes and height 2, so the outer one ends with 1 + 1 +
    // 3 = 5 nodes and height 3.
    top.extent.nodes += extent.nodes;
    top.extent.height = std::max(top.extent.height, extent.height + 1);
    if (!top.mapping) {
      top.items.push_back(std::move(value));
      return Error();
    }
    if (!top.have_key) {
      if (value.IsMap() || value.IsAnyKeyMap() || value.IsList()) {
        return Error::New(fmt::format("yaml: line {}: invalid map key: {}", line,
                                      value.IsList() ? "a sequence" : "a mapping"));
      }
      top.have_key = true;
      top.key_is_merge = merge_key;
      top.key = std::move(value);
      top.key_line = line;
      return Error();
    }
    top.have_key = false;
    if (top.key_is_merge) {
      // Several "<<" keys in one mapping are duplicates, like any other repeated key.
      if (Error err = AddMergeMarker(top, line)) return err;
      return AddMergeSource(top, std::move(value), line);
    }
    return AddEntry(top, std::move(top.key), std::move(value), top.key_line);
  }

  static Error AddMergeMarker(Frame& frame, int line) {
    if (!frame.merges.empty()) return Duplicate("<<", frame.key_line, frame.merge_line);
    frame.merge_line = frame.key_line;
    return Error();
  }

  static Error AddMergeSource(Frame& frame, Value value, int line) {
    auto bad = [&] {
      return Error::New(fmt::format(
          "yaml: line {}: map merge requires map or sequence of maps as the value", line));
    };
    if (value.IsMap() || value.IsAnyKeyMap()) {
      frame.merges.push_back(std::move(value));
      return Error();
    }
    if (!value.IsList()) return bad();
    const auto& items = value.AsList().items;
    if (items) {
      for (const Value& item : *items) {
        if (!item.IsMap() && !item.IsAnyKeyMap()) return bad();
      }
      for (const Value& item : *items) frame.merges.push_back(item);
    }
    // An empty source such as "<<: []" leaves an empty map behind, so that AddMergeMarker still
    // notices a second "<<".
    if (frame.merges.empty()) frame.merges.push_back(Value(TemplateData::NewPlain()));
    return Error();
  }

  yaml_parser_t parser_;
  std::vector<Frame> frames_;
  std::unordered_map<std::string, Anchored> anchors_;
  int64_t real_nodes_ = 0;
  int64_t alias_nodes_ = 0;
  Value result_;
};

}  // namespace

base::Result<Value> DecodeYAML(std::string_view bytes) {
  Reader reader(bytes);
  return reader.Read();
}

// Accepts a mapping or null at the top; null, which an empty document also gives, becomes empty
// data. Sequences and scalars are errors.
base::Result<TemplateData> UnmarshalYAML(std::string_view bytes) {
  auto decoded = DecodeYAML(bytes);
  if (!decoded.ok()) return decoded.error();
  if (decoded->IsNull()) return TemplateData::New();
  if (decoded->IsAnyKeyMap()) {
    TemplateData top = TemplateData::New();
    // Keys turn into their text here. The decoder has already refused or skipped keys with equal
    // text, so no entry overwrites another.
    for (const auto& [key, value] : decoded->AsAnyKeyMap().map->entries) {
      top.Put(KeyText(key), value);
    }
    return top;
  }
  if (!decoded->IsMap()) {
    return Error::New(fmt::format("yaml: cannot decode {} into template data, want a mapping",
                                  decoded->IsList() ? "a sequence" : "a scalar"));
  }
  TemplateData top = decoded->AsMap();
  // Cleared for the top map alone; nested maps stay as the decoder built them.
  top.impl()->plain = false;
  return top;
}

}  // namespace quolm::data
