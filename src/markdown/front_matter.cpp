/*
 * Cuts a leading block between two hyphen lines off a document and, separately, rebuilds a decoded
 * value as maps keyed by strings. Splitting returns views into the source, which must outlive
 * them; normalising builds new maps and lists and leaves its input as it was.
 */
#include "markdown/front_matter.h"

#include <utility>
#include <vector>

namespace quolm::markdown {

namespace {

// The line at `pos` (without its line break) and the position after its line break.
std::pair<std::string_view, size_t> LineAt(std::string_view text, size_t pos) {
  size_t end = text.find('\n', pos);
  // A last line without a line break gives text.size() as the next position, which ends the loop
  // in SplitFrontMatter.
  if (end == std::string_view::npos) return {text.substr(pos), text.size()};
  return {text.substr(pos, end - pos), end + 1};
}

bool IsDelimiter(std::string_view line) {
  // Dropping '\r' lets files with CRLF line ends match; leading spaces stay, so " ---" is no
  // delimiter.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.size() < 3) return false;
  for (char c : line) {
    if (c != '-') return false;
  }
  return true;
}

data::Value Normalize(const data::Value& value);

void PutNormalized(data::TemplateData& out, const data::Value& key, const data::Value& value) {
  out.Put(key.IsString() ? key.AsString() : data::ToText(key), Normalize(value));
}

data::Value Normalize(const data::Value& value) {
  switch (value.kind()) {
    case data::Value::Kind::kMap: {
      data::TemplateData copy = data::TemplateData::NewPlain();
      for (const auto& [key, entry] : value.AsMap().entries()) copy.Put(key, Normalize(entry));
      return copy;
    }
    case data::Value::Kind::kAnyKeyMap: {
      data::TemplateData copy = data::TemplateData::NewPlain();
      if (value.AsAnyKeyMap().map) {
        for (const auto& [key, entry] : value.AsAnyKeyMap().map->entries) {
          PutNormalized(copy, key, entry);
        }
      }
      return copy;
    }
    case data::Value::Kind::kList: {
      const data::ListRef& list = value.AsList();
      // A list without items storage is handed back as it is, since there is nothing to walk.
      if (!list.items) return value;
      std::vector<data::Value> items;
      items.reserve(list.items->size());
      for (const data::Value& item : *list.items) items.push_back(Normalize(item));
      return data::Value::List(list.kind, std::move(items));
    }
    default:
      return value;
  }
}

}  // namespace

std::optional<FrontMatterSplit> SplitFrontMatter(std::string_view source) {
  auto [first, pos] = LineAt(source, 0);
  if (!IsDelimiter(first)) return std::nullopt;
  size_t yaml_start = pos;
  // For "---\na: 1\n---\nText", yaml_start is 4 and the closing line starts at 9, so yaml is "a:
  // 1\n" and body is "Text".
  while (pos < source.size()) {
    auto [line, next] = LineAt(source, pos);
    if (IsDelimiter(line)) {
      return FrontMatterSplit{source.substr(yaml_start, pos - yaml_start), source.substr(next)};
    }
    pos = next;
  }
  return std::nullopt;
}

data::TemplateData NormalizeFrontMatter(const data::Value& value) {
  // The map cases of Normalize are repeated here because the outermost map is made with New, the
  // nested ones with NewPlain.
  data::TemplateData out = data::TemplateData::New();
  if (value.IsMap()) {
    for (const auto& [key, entry] : value.AsMap().entries()) out.Put(key, Normalize(entry));
  } else if (value.IsAnyKeyMap() && value.AsAnyKeyMap().map) {
    for (const auto& [key, entry] : value.AsAnyKeyMap().map->entries) {
      PutNormalized(out, key, entry);
    }
  }
  return out;
}

}  // namespace quolm::markdown
