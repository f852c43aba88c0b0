// Pages: content files of a website (Markdown, YAML, JSON or HTML), their discovery,
// concurrent loading, public paths, template data and sorting.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "data/value.h"
#include "site/byline.h"
#include "site/feed.h"
#include "site/text_store.h"

namespace quolm::site {

class Website;
class Warnings;

// Text held once however many hold it: a page's converted content and its template data share
// one buffer (on a large site, content is most of the memory a build holds).
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT(google-explicit-constructor): assigned like a string
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text)  // NOLINT(google-explicit-constructor)
      : SharedText(std::string(text)) {}
  // The text of a string value, sharing its buffer; other values give their text form.
  static SharedText Of(const data::Value& value);

  const std::string& str() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  bool empty() const { return !text_ || text_->empty(); }
  size_t size() const { return text_ ? text_->size() : 0; }
  // A template value that shares the buffer.
  data::Value value() const;
  bool operator==(std::string_view other) const { return str() == other; }

 private:
  static const std::string& Empty();
  std::shared_ptr<const std::string> text_;
};

// A page time: RFC 3339 text, or a plain date ("2025-03-04", that day's midnight UTC).
base::Result<base::Time> ParsePageTime(std::string_view text);

struct Page {
  base::Url uri;  // path: the page file
  std::string slug;
  bool loaded = false;
  std::string created_at;
  std::string updated_at;
  std::string layout;
  std::string title;
  std::string description;
  SharedText content;
  SharedText summary;
  SharedText more;
  std::optional<Byline> byline;
  Bylines contributors;
  Attachments attachments;
  std::vector<HTMLAttributes> metadata;
  std::vector<HTMLAttributes> links;
  std::vector<std::string> tags;
  bool draft = false;
  bool unlisted = false;
  bool ugly_url = false;
  std::string redirect;
  std::shared_ptr<QuolmFeed> feed;
  data::TemplateData template_data;
  std::string path;                 // public path
  std::vector<std::string> assets;  // relative to the content directory
  // The other files of the page's directory as the listing that found the page saw them;
  // DiscoverAssets takes them instead of listing the directory again.
  std::shared_ptr<const std::vector<std::string>> listed_siblings;
  bool is_static = false;
  // Whether the page's own data holds a variable that reads other pages (OwnDataReaches);
  // unknown until asked.
  std::optional<bool> own_data_reaches;
  // Where the content, summary and more went while withheld (see Withhold), and which of the
  // three keys the data held (a bit each, in that order).
  std::shared_ptr<TextStore> withheld_in;
  TextStore::Span withheld_span;
  uint8_t withheld_keys = 0;

  // The converted texts, read back from the store when withheld.
  struct Texts {
    SharedText content;
    SharedText summary;
    SharedText more;
  };
  base::Result<Texts> ReadTexts() const;
  // Moves the texts (the string values of content, summary and more) out of memory into
  // `store`: the keys leave the template data, which is marked so that reading them, or the
  // map whole, is noticed (data::WithheldReads). A page without such texts is left alone.
  base::Error Withhold(const std::shared_ptr<TextStore>& store);
  // The template data with the texts in place: a copy when withheld, the data itself otherwise.
  base::Result<data::TemplateData> FullTemplateData() const;
  // Puts the texts back into the template data and the fields for good.
  base::Error Restore();

  // Decodes the page's fields from `data`; a value of the wrong kind leaves its field empty.
  void Parse(const data::TemplateData& data);
  void ResolvePath(const Website& website);
  // Writes the fields and computed keys into the template data (`website` may be null).
  void ResolveTemplateData(const Website* website);
  void ApplyComputedProperties(const Website* website);
  base::Result<base::Url> CanonicalURL(const Website* website) const;
  base::Error Validate() const;
  base::Time LastModified() const;
  std::string ComparedBy(std::string_view field) const;
  std::vector<std::string> AssetNames() const;
  base::Error DiscoverAssets(const Website& website, bool verbose, std::ostream& w);
  // The stored form in `format` ("yaml"/"yml", "json", anything else: front matter).
  base::Result<std::string> RenderData(const Website& website, std::string_view format);
  std::shared_ptr<Page> Clone() const;
};
using PagePtr = std::shared_ptr<Page>;

// An ordered list of pages shared by reference.
struct Pages {
  std::vector<PagePtr> items;

  base::Time LastModified() const;
  void Sort();
  void SortBy(std::string_view field, bool ascending);
  // First page whose file path equals `uri`'s path, ignoring case.
  PagePtr PageByURI(const base::Url& uri) const;
  std::vector<std::string> ColumnValues(std::string_view column) const;
};

// The public path of a page file: "/", "/dir/" (or "/dir.html" for ugly URLs); "" outside
// the content directory.
std::string PagePath(const Website& website, const base::Url& uri, bool ugly_url = false);

// Every front-matter key Page::Parse reads, nested keys joined with "." ("feed.paths").
const std::vector<std::string_view>& FrontMatterKeys();
// Links that lead outside the website are skipped with a warning to `w` (standard output when
// null).
base::Result<Pages> GetPages(const Website& website, const std::string& content_dir,
                             std::ostream* w = nullptr);
// With `warnings`, page-file mistakes that do not stop loading are reported there.
base::Error LoadPage(const Website& website, Page& page, bool verbose, std::ostream& w,
                     Warnings* warnings = nullptr);
// Loads every page concurrently; a page found in `cache` is replaced by the cached object.
base::Error LoadPages(const Website& website, Pages& pages, const Pages* cache, bool verbose,
                      std::ostream& w, Warnings* warnings = nullptr);
// Stores a page file (creating its directory); the progress line goes to `w`.
// With `exclusive`, an existing file is never replaced: the error then has ErrExist as cause.
base::Error WritePage(const Website& website, Page* page, std::string_view format, std::ostream& w,
                      bool exclusive = false);

// The output file of a page relative to the build directory (index.html, blog/post.html, ...).
std::string PageOutputPath(const Page& page, const Website& website);

}  // namespace quolm::site
