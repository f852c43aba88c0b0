#include <re2/re2.h>

#include <iterator>
#include <mutex>
#include <unordered_map>

#include "base/fold.h"
#include "base/media_types.h"
#include "base/text.h"
#include "base/url.h"
#include "document/selector.h"
#include "linkmeta/jobs.h"
#include "linkmeta/scraper.h"

namespace quolm::linkmeta {

namespace {

struct MediaSelector {
  const char* selector;
  const char* attribute;
};

constexpr MediaSelector kMediaSelectors[] = {
    {"img:not(figure img)", "src"},
    {"figure:has(img)", "src"},
    {"picture[src],picture:has(source)", "src"},
    {"video:not(figure video)", "src"},
    {"figure:has(video)", "src"},
    {"audio:not(figure audio)", "src"},
    {"figure:has(audio)", "src"},
    {"a[download]:not(video a):not(audio a):not(picture a)", "href"},
};

// An integer attribute value, "px" allowed after it; 0 when it is not a number.
int64_t Dimension(std::string_view text) {
  if (text.size() >= 2 && text.substr(text.size() - 2) == "px") text.remove_suffix(2);
  return base::ParseInt(text).value_or(0);
}

bool IsDataUrl(std::string_view href) {
  return href.size() >= 5 && base::EqualFoldAscii(href.substr(0, 5), "data:");
}

using Sources = std::vector<types::MediaSource>;

// The media type its path's extension names; application/octet-stream when unknown.
std::string MimeTypeOf(const base::Url& url) {
  const std::string& path = url.path;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string type = base::MediaTypeByExtension(std::string_view(path).substr(dot));
  return type.empty() ? "application/octet-stream" : type;
}

// Width and height written in the path ("1200x630") or the query (width, w, height, h).
void DimensionsOf(const base::Url& url, int64_t& width, int64_t& height) {
  width = 0;
  height = 0;
  static const RE2* const kSize = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2("(?i)(\\d+)[xX](\\d+)", options);
  }();
  std::string w_text;
  std::string h_text;
  if (RE2::PartialMatch(url.path, *kSize, &w_text, &h_text)) {
    int64_t w = base::ParseInt(w_text).value_or(0);
    if (w > 0) {
      width = w;
      height = base::ParseInt(h_text).value_or(0);
      return;
    }
  }
  const base::QueryValues query = url.Query();
  auto first = [&query](std::initializer_list<std::string_view> names) -> int64_t {
    for (std::string_view name : names) {
      for (const auto& [key, values] : query) {
        if (base::EqualFold(key, name) && !values.empty()) return Dimension(values.front());
      }
    }
    return 0;
  };
  width = first({"width", "w"});
  height = first({"height", "h"});
}

// What the media job reads from each URL, worked out once per distinct text: a page names the
// same image in a picture's sources and its img, figures and pictures overlap, and sites repeat
// their icons and placeholders.
class UrlFacts {
 public:
  explicit UrlFacts(const Document& document) : document_(document) {}

  // The written reference resolved against the page.
  const std::string& Resolved(std::string_view written) {
    auto found = resolved_.find(written);
    if (found == resolved_.end()) {
      found = resolved_.emplace(std::string(written), document_.RelativeHref(written)).first;
    }
    return found->second;
  }

  struct Facts {
    int64_t width = 0;
    int64_t height = 0;
    std::string mimetype;
  };
  // Size and type named by a resolved URL.
  const Facts& Of(const std::string& href) {
    auto [at, added] = facts_.try_emplace(href);
    if (added) {
      auto url = base::Url::Parse(href);  // once for both
      if (url.ok()) {
        DimensionsOf(*url, at->second.width, at->second.height);
        at->second.mimetype = MimeTypeOf(*url);
      } else {
        at->second.mimetype = "application/octet-stream";
      }
    }
    return at->second;
  }

 private:
  // Looked up by views of attribute text, without a copy.
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  const Document& document_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> resolved_;
  std::unordered_map<std::string, Facts> facts_;
};

// Whether a source from `first` on has this href.
bool Listed(const Sources& sources, size_t first, const std::string& href) {
  for (size_t i = first; i < sources.size(); ++i) {
    if (sources[i].href == href) return true;
  }
  return false;
}

// The first run of characters other than white space (space, tab, line feed, vertical tab,
// form feed, carriage return) in `text`.
std::string_view FirstWord(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_first_of(kSpace, begin);
  return text.substr(begin, end == std::string_view::npos ? end : end - begin);
}

// The sources of one element: its own `attribute`, then its srcset candidates.
void AddSources(UrlFacts& urls, const Node* element, const char* attribute,
                const std::string& container, Sources& out) {
  const std::string_view type = AttributeText(element, {"type"});
  const size_t first = out.size();
  if (std::string_view src = AttributeText(element, {attribute}); !src.empty() && !IsDataUrl(src)) {
    types::MediaSource source;
    source.href = urls.Resolved(src);
    const UrlFacts::Facts& facts = urls.Of(source.href);
    source.width = Dimension(AttributeText(element, {"width", "w"}));
    source.height = Dimension(AttributeText(element, {"height", "h"}));
    if (source.width == 0) {
      source.width = facts.width;
      source.height = facts.height;
    }
    source.mimetype = type.empty() ? facts.mimetype : type;
    source.container = container;
    out.push_back(std::move(source));
  }
  std::string_view rest = AttributeText(element, {"srcset"});
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::string_view word = FirstWord(part);
    if (word.empty() || IsDataUrl(word)) continue;
    const std::string& href = urls.Resolved(word);
    if (Listed(out, first, href)) continue;
    types::MediaSource source;
    source.href = href;
    const UrlFacts::Facts& facts = urls.Of(source.href);
    source.width = facts.width;
    source.height = facts.height;
    source.mimetype = type.empty() ? facts.mimetype : type;
    source.container = container;
    out.push_back(std::move(source));
  }
}

// A caption for the media: a figcaption's text (inside a figure, or beside the element outside
// any figure), else the alt text, else data-caption.
std::string Caption(const ElementIndex& index, const Node* element) {
  static const auto kInFigure = document::CompileSelector("figcaption");
  static const auto kBeside = document::CompileSelector("figcaption:not(figure figcaption)");
  std::string caption;
  if (element->IsHtmlElement("figure")) {
    caption = TextContent(index.Query(element, *kInFigure));
  } else if (const Node* parent = element->parent(); parent != nullptr) {
    caption = TextContent(index.Query(parent, *kBeside));
  }
  if (caption.empty()) caption = GetAttribute(element, {"alt"});
  if (caption.empty()) caption = GetAttribute(element, {"data-caption"});
  return caption;
}

}  // namespace

std::string MimeTypeFromHref(std::string_view href) {
  auto url = base::Url::Parse(href);
  return url.ok() ? MimeTypeOf(*url) : "application/octet-stream";
}

void DimensionsFromHref(std::string_view href, int64_t& width, int64_t& height) {
  width = 0;
  height = 0;
  auto url = base::Url::Parse(href);
  if (url.ok()) DimensionsOf(*url, width, height);
}

void MediaJob(Document& document, const ScrapeSettings&) {
  if (!document.Downloaded()) return;
  const auto index = document.Index(document.html.root);
  UrlFacts urls(document);
  static const auto kInner = document::CompileSelector("source, img, audio, video");
  // The candidates of every selector first, so that the list of media is allocated once.
  constexpr size_t kSelectors = std::size(kMediaSelectors);
  std::vector<const Node*> elements[kSelectors];
  size_t count = 0;
  for (size_t i = 0; i < kSelectors; ++i) {
    elements[i] = index->QueryAll(document.html.root,
                                  *document::CompileSelector(kMediaSelectors[i].selector));
    count += elements[i].size();
  }
  std::vector<types::Media> found;
  found.reserve(count);
  Sources sources;  // one media's sources while they are gathered
  for (size_t i = 0; i < kSelectors; ++i) {
    for (const Node* element : elements[i]) {
      types::Media media;
      media.index = static_cast<int64_t>(found.size()) + 1;
      media.download = element->FindAttribute("download") != nullptr;
      const std::string& container = element->data();
      sources.clear();
      AddSources(urls, element, kMediaSelectors[i].attribute, container, sources);
      for (const Node* inner : index->QueryAll(element, *kInner)) {
        AddSources(urls, inner, "src", container, sources);
        if (inner->IsHtmlElement("video")) {
          if (std::string poster = GetAttribute(inner, {"poster"}); !poster.empty()) {
            media.poster = document.RelativeHref(poster);
          }
        }
      }
      if (sources.empty()) continue;
      media.sources.assign(std::make_move_iterator(sources.begin()),
                           std::make_move_iterator(sources.end()));
      if (media.poster.empty())
        media.poster = document.RelativeHref(GetAttribute(element, {"poster"}));
      media.title = GetAttribute(element, {"title"});
      media.description = Caption(*index, element);
      found.push_back(std::move(media));
    }
  }
  document.media = std::move(found);
}

}  // namespace quolm::linkmeta
