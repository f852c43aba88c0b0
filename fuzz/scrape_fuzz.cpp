// Fuzzes the scrape of a fetched page: the seven extraction jobs and the site-specific
// post-processing over one parsed document, then the metadata's JSON and YAML forms.
// Every query of the element index the jobs search through is checked against a walk of the tree.
//
// Input: the first byte picks the page URL; the rest is the page's HTML, then optionally a NUL
// byte and the oEmbed endpoint's JSON answer (handed to the oEmbed job instead of a fetch).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/json.h"
#include "data/yaml.h"
#include "document/match.h"
#include "document/parse.h"
#include "fuzz/fuzz_check.h"
#include "linkmeta/document.h"
#include "linkmeta/element_index.h"

namespace {

namespace data = quolm::data;
using quolm::linkmeta::Document;

// Page URLs that take the jobs down their different paths: a site root, a deep page with
// user information, a TikTok video (post-processing), a Bluesky profile (user names), a
// page on an IP address and one on a multi-label public suffix.
constexpr const char* kHrefs[] = {
    "https://www.example.com/",
    "https://user:pw@blog.example.org/2026/12/post/?p=1#c",
    "https://www.tiktok.com/@cook/video/123",
    "https://bsky.app/profile/alice/post/1",
    "http://127.0.0.1:8080/a/b.html",
    "https://news.example.co.uk/world/article-1x2",
};
constexpr size_t kHrefCount = sizeof(kHrefs) / sizeof(kHrefs[0]);

// The jobs' kinds of selector (type, attribute, id and class subjects; :not() and :has();
// groups) and some with no list to narrow them, for the index cross-check.
constexpr const char* kIndexSelectors[] = {
    "meta[name='description']",
    "head meta[property^='og:']",
    "link[rel~='icon'][sizes='512x512'i]",
    "[rel='me']",
    "a[href]",
    "img:not(figure img)",
    "figure:has(img)",
    "picture[src],picture:has(source)",
    "a[download]:not(video a):not(audio a):not(picture a)",
    "source, img, audio, video",
    "figcaption:not(figure figcaption)",
    "#a, .b, [C]",
    "*",
    "p > :first-child",
    ":not(div)",
};

// Every query through the element index equals the same query walking the tree, below the page
// and below its elements (the first 64, to bound the work).
void CheckIndex(const quolm::document::Node* root) {
  namespace document = quolm::document;
  const quolm::linkmeta::ElementIndex index(root);
  std::vector<const document::Node*> scopes = {root};
  for (const document::Node* node : document::QueryAll(root, {"*"})) {
    if (scopes.size() > 64) break;
    scopes.push_back(node);
  }
  for (const char* text : kIndexSelectors) {
    auto group = document::CompileSelector(text);
    QUOLM_FUZZ_CHECK(group != nullptr);
    for (const document::Node* scope : scopes) {
      for (bool include_scope : {false, true}) {
        auto walked =
            include_scope ? document::QueryRoot(scope, *group) : document::QueryAll(scope, *group);
        auto indexed = index.QueryAll(scope, *group, include_scope);
        QUOLM_FUZZ_CHECK(std::vector<const document::Node*>(walked.begin(), walked.end()) ==
                         indexed);
      }
    }
  }
}

bool Unique(const std::vector<std::string>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (items[i] == items[j]) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string_view html = input;
  std::string oembed = "{}";
  if (size_t nul = input.find('\0'); nul != std::string_view::npos) {
    html = input.substr(0, nul);
    oembed = std::string(input.substr(nul + 1));
  }
  auto tree = quolm::document::ParseDocument(html);
  if (!tree.ok()) return 0;  // nesting beyond the parser's limit

  CheckIndex(tree->root);

  Document document(kHrefs[bytes[0] % kHrefCount]);
  document.html = *tree;
  document.root = *tree;
  document.metadata.oembed = data::TemplateData::New();
  document.metadata.oembed.Put("__bytes", oembed);
  quolm::linkmeta::ScrapeSettings settings;
  settings.timeout = 0;  // no recommendations fetch: the scrape stays offline
  QUOLM_FUZZ_CHECK(!document.Scrape(settings));

  const auto& m = document.metadata;
  // The oEmbed data was decoded or left alone; never kept half-merged with its raw bytes.
  QUOLM_FUZZ_CHECK(m.oembed.Find("__bytes") == nullptr || m.oembed.Size() == 1);
  for (const auto* list : {&m.quolmlinks.feeds, &m.quolmlinks.following, &m.quolmlinks.identity,
                           &m.quolmlinks.mentions}) {
    QUOLM_FUZZ_CHECK(Unique(*list));
  }
  std::vector<std::string> links = m.quolmlinks.hrefs;
  links.insert(links.end(), m.quolmlinks.same_origin.begin(), m.quolmlinks.same_origin.end());
  QUOLM_FUZZ_CHECK(Unique(links));
  for (size_t i = 0; i < document.media.size(); ++i) {
    QUOLM_FUZZ_CHECK(document.media[i].index == static_cast<int64_t>(i) + 1);
    QUOLM_FUZZ_CHECK(!document.media[i].sources.empty());
  }
  // No printed URL carries the page's user information.
  const std::string json = m.JSON("  ");
  QUOLM_FUZZ_CHECK(json.find("user:pw@") == std::string::npos);
  // The output reads back as JSON and writes as YAML, as the graph command does.
  auto value = data::DecodeJSON(json);
  QUOLM_FUZZ_CHECK(value.ok());
  data::EncodeYAML(*value);
  return 0;
}
