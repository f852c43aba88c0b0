/*
 * Finds a near existing key path for one that yields nothing. SuggestKeyPath splits the path at
 * its dots and walks the data one segment at a time. At the first segment that leads nowhere it
 * asks ClosestKey for a similar key, puts that in place and looks the whole new path up again. One
 * segment at most is replaced, so a second mistake further on makes that lookup fail and the
 * result empty.
 */
#include "templates/variable/suggest.h"

#include <algorithm>
#include <vector>

#include "base/edit_distance.h"
#include "base/text.h"
#include "data/template_data.h"

namespace quolm::templates::variable {

using data::Value;

namespace {

// Empty segments are kept: "a..b" gives "a", "", "b", and "a." gives "a", "".
std::vector<std::string_view> Segments(std::string_view keypath) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= keypath.size()) {
    size_t dot = keypath.find('.', start);
    if (dot == std::string_view::npos) dot = keypath.size();
    out.push_back(keypath.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

// The closest key of a map to `segment`, when close enough to be a typing mistake.
std::string ClosestKey(const Value& map, std::string_view segment) {
  if (!map.IsMap() || map.AsMap().IsNull()) return "";
  // One edit is allowed for up to five bytes and two from six on: "titel" gives 5 / 3 = 1, "ab"
  // gives 0 raised to 1.
  const size_t limit = std::max<size_t>(1, std::min<size_t>(2, segment.size() / 3));
  std::string best;
  size_t best_distance = limit + 1;
  for (const auto& [key, value] : map.AsMap().entries()) {
    // An edit changes the length by at most one, so a larger difference in length already exceeds
    // the limit.
    if (key.size() > segment.size() + limit || segment.size() > key.size() + limit) continue;
    const size_t distance = base::EditDistance(segment, key);
    // Strictly less, so the first of several equally near keys wins.
    if (distance < best_distance) {
      best = key;
      best_distance = distance;
    }
  }
  return best;
}

bool Found(const Value& v) {
  if (v.IsNull()) return false;
  if (v.IsString()) return !v.AsString().empty();
  return true;
}

}  // namespace

std::string SuggestKeyPath(std::string_view keypath, const data::TemplateData& data) {
  if (keypath.empty() || Found(data.Get(keypath))) return "";
  std::vector<std::string_view> segments = Segments(keypath);
  Value current = Value(data);
  for (size_t i = 0; i < segments.size(); ++i) {
    Value next = data::Step(current, segments[i]);
    if (!next.IsNull()) {
      current = std::move(next);
      continue;
    }
    std::string key = ClosestKey(current, segments[i]);
    if (key.empty()) return "";
    std::string suggestion;
    for (size_t j = 0; j < segments.size(); ++j) {
      if (j > 0) suggestion += '.';
      suggestion += j == i ? std::string_view(key) : segments[j];
    }
    // The new path must lead to a value that is neither null nor an empty string; later segments
    // have not been tried yet.
    return Found(data.Get(suggestion)) ? suggestion : "";
  }
  return "";
}

}  // namespace quolm::templates::variable
