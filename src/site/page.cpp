/*
 * Turns content files into pages and back. GetPages walks the content directory and makes unloaded
 * pages; LoadPages then runs LoadPage on them in parallel, which reads the file, decodes it into
 * template data, copies that into fields, settles the public path and lists assets. When the
 * website has a text store, the large texts move there at the end, and ReadTexts, FullTemplateData
 * or Restore bring them back. For output the flow reverses: ResolveTemplateData writes the fields
 * into the template data, which RenderData encodes and WritePage stores.
 */
#include "site/page.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "base/fold.h"
#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "data/json.h"
#include "data/template_data.h"
#include "data/yaml.h"
#include "datafiles/datafiles.h"
#include "files/files.h"
#include "site/checks.h"
#include "site/log.h"
#include "site/page_checks.h"
#include "site/tasks.h"
#include "site/warnings.h"
#include "site/website.h"

namespace quolm::site {

using base::Error;
using base::Quote;
using data::TemplateData;
using data::Value;

namespace {

// The same page names stand again at the start of kAssetExclude. An extension added here but not
// there would make page files show up as assets.
constexpr std::string_view kPagePattern = "(index|page)\\.(md|yaml|json|html)$";
// Files of a page's directory that are no assets of it: pages and settings.
constexpr std::string_view kAssetExclude =
    "(index|page)\\.(md|yaml|json|html)$|(site)\\.(yaml|json)$|theme\\.json$";

// Scalars become text, so an unquoted "title: 2024" still gives "2024". A missing key, null, list
// or map gives an empty string.
std::string StringField(const TemplateData& m, std::string_view key) {
  const Value* v = m.Find(key);
  if (v == nullptr) return {};
  if (v->IsString()) return v->AsString();
  if (v->IsBool() || v->IsNumber()) return data::ToText(*v);
  return {};
}

// Only a real boolean counts: the string "yes" reads as false here. For "draft", LoadPage makes up
// for that with DraftWord.
bool BoolField(const TemplateData& m, std::string_view key) {
  const Value* v = m.Find(key);
  return v != nullptr && v->IsBool() && v->AsBool();
}

std::vector<std::string> StringList(const TemplateData& m, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = m.Find(key);
  if (v == nullptr || !v->IsList() || !v->AsList().items) return out;
  for (const Value& item : *v->AsList().items) {
    if (item.IsString()) {
      out.push_back(item.AsString());
    } else if (item.IsBool() || item.IsNumber()) {
      out.push_back(data::ToText(item));
    } else {
      return {};  // one element of the wrong kind leaves the whole field empty
    }
  }
  return out;
}

Value StringListValue(const std::vector<std::string>& items) {
  std::vector<Value> values(items.begin(), items.end());
  return Value::List(data::ListKind::kString, std::move(values));
}

}  // namespace

// A string value hands over its buffer without copying; numbers and booleans get a new buffer with
// their text. Null, lists and maps give an empty text.
SharedText SharedText::Of(const Value& value) {
  SharedText out;
  if (value.IsString()) {
    out.text_ = std::get<data::StringRef>(value.variant()).text;
  } else if (value.IsBool() || value.IsNumber()) {
    out = SharedText(data::ToText(value));
  }
  return out;
}

// An unset text becomes an empty string value, not null, so the result is a string value in both
// cases.
data::Value SharedText::value() const {
  if (!text_) return Value(std::string());
  return Value(data::StringRef{text_});
}

// Allocated once and not destroyed, so the reference that str() returns stays valid even while
// other static objects are torn down at exit.
const std::string& SharedText::Empty() {
  static const std::string* empty = new std::string();
  return *empty;
}

namespace {

// The keys a page withholds, in the order of Page::withheld_keys' bits.
const std::vector<std::string_view>& WithheldKeys() {
  // The position of a key is its bit in withheld_keys, and the local arrays of fields in the
  // methods below repeat this order, so the two must change together. The vector is not freed
  // because template data keeps a pointer to it.
  static const auto* keys = new std::vector<std::string_view>{"content", "summary", "more"};
  return *keys;
}

}  // namespace

// Without a store the fields themselves are the answer. Otherwise the stored record replaces just
// the texts that were withheld; a text whose key was no string at that time still comes from its
// field.
base::Result<Page::Texts> Page::ReadTexts() const {
  if (!withheld_in) return Texts{content, summary, more};
  auto stored = withheld_in->Get(withheld_span);
  if (!stored.ok()) return stored.error();
  Texts texts{content, summary, more};
  SharedText* fields[] = {&texts.content, &texts.summary, &texts.more};
  // The record holds the withheld texts without gaps, so it needs its own index. With
  // withheld_keys 5 (content and more), record entry 0 goes to content and entry 1 to more, while
  // i runs to 2.
  size_t next = 0;
  for (size_t i = 0; i < 3; ++i) {
    if ((withheld_keys & (1u << i)) == 0) continue;
    // A record with fewer texts than set bits is an error, rather than a read past its end.
    if (next >= stored->size()) return Error::New("page text store: short record");
    *fields[i] = SharedText(std::move((*stored)[next++]));
  }
  return texts;
}

// Does nothing for a page already withheld or without template data, so a second call cannot
// overwrite the span of the first.
Error Page::Withhold(const std::shared_ptr<TextStore>& store) {
  if (withheld_in || template_data.IsNull()) return Error();
  std::vector<std::string_view> texts;
  uint8_t keys = 0;
  const auto& names = WithheldKeys();
  for (size_t i = 0; i < names.size(); ++i) {
    const Value* v = template_data.Find(names[i]);
    if (v == nullptr || !v->IsString()) continue;
    keys |= static_cast<uint8_t>(1u << i);
    // These views point into the strings of the template data, so the keys may be erased only
    // after the store has taken the texts.
    texts.push_back(v->AsString());
  }
  if (keys == 0) return Error();
  auto span = store->Put(texts);
  // Nothing on the page has changed up to here, so after a failed Put it stays complete in memory.
  if (!span.ok()) return span.error();
  SharedText* fields[] = {&content, &summary, &more};
  for (size_t i = 0; i < names.size(); ++i) {
    if ((keys & (1u << i)) == 0) continue;
    // Both holders have to let go, the template data and the field, because they share one buffer
    // that is freed with its last owner.
    template_data.Erase(names[i]);
    *fields[i] = SharedText();
  }
  // Erased keys would otherwise look like keys the page never had. The pointer stays valid since
  // the list behind it lives until the program ends.
  template_data.impl()->withheld = &names;
  withheld_in = store;
  withheld_span = *span;
  withheld_keys = keys;
  return Error();
}

// Reads the store on each call for a withheld page and leaves the page itself withheld, unlike
// Restore.
base::Result<TemplateData> Page::FullTemplateData() const {
  if (!withheld_in) return template_data;
  auto texts = ReadTexts();
  if (!texts.ok()) return texts.error();
  std::vector<std::pair<std::string, Value>> entries;
  const SharedText* fields[] = {&texts->content, &texts->summary, &texts->more};
  for (size_t i = 0; i < 3; ++i) {
    if ((withheld_keys & (1u << i)) != 0) {
      entries.emplace_back(std::string(WithheldKeys()[i]), fields[i]->value());
    }
  }
  return template_data.Restored(std::move(entries));
}

// Reads all texts before it changes anything, so a failed read leaves the page withheld and its
// span usable.
Error Page::Restore() {
  if (!withheld_in) return Error();
  auto texts = ReadTexts();
  if (!texts.ok()) return texts.error();
  const SharedText* fields[] = {&texts->content, &texts->summary, &texts->more};
  for (size_t i = 0; i < 3; ++i) {
    if ((withheld_keys & (1u << i)) != 0) {
      template_data.Put(std::string(WithheldKeys()[i]), fields[i]->value());
    }
  }
  // With the keys back in place the mark must go, or reads of them would still count as reads of
  // withheld texts.
  template_data.impl()->withheld = nullptr;
  content = texts->content;
  summary = texts->summary;
  more = texts->more;
  // A null withheld_in is what marks the texts as present; the old span stays behind but is not
  // read any more.
  withheld_in = nullptr;
  withheld_keys = 0;
  return Error();
}

// Fields differ in what a missing key does. Texts, byline, metadata, links and feed keep their old
// value, while contributors, attachments, tags and the three flags are reset, so parsing twice
// does not pile up entries.
void Page::Parse(const TemplateData& m) {
  if (m.IsNull()) return;
  // A key without a value ("created_at:") is no value: the field keeps what it had, so a
  // page whose front matter leaves created_at blank keeps the website's time.
  auto set_string = [&](std::string_view key, std::string& out) {
    // A value of the wrong kind does overwrite: "created_at: [1]" empties the field, the website's
    // default included, and Validate then reports it missing.
    if (const Value* v = m.Find(key); v != nullptr && !v->IsNull()) out = StringField(m, key);
  };
  set_string("slug", slug);
  set_string("created_at", created_at);
  set_string("updated_at", updated_at);
  set_string("layout", layout);
  set_string("title", title);
  set_string("description", description);
  // The converted text is shared with the template data, never copied.
  auto set_text = [&](std::string_view key, SharedText& out) {
    if (const Value* v = m.Find(key); v != nullptr && !v->IsNull()) out = SharedText::Of(*v);
  };
  set_text("content", content);
  set_text("summary", summary);
  set_text("more", more);
  set_string("redirect", redirect);
  if (const Value* b = m.Find("byline")) byline = Byline::FromValue(*b);
  contributors.clear();
  if (const Value* c = m.Find("contributors"); c != nullptr && c->IsList() && c->AsList().items) {
    for (const Value& item : *c->AsList().items) {
      // Entries that do not decode are dropped one by one; the others keep their order.
      if (auto b = Byline::FromValue(item)) contributors.push_back(std::move(*b));
    }
  }
  attachments.clear();
  if (const Value* a = m.Find("attachments"); a != nullptr && a->IsList() && a->AsList().items) {
    for (const Value& item : *a->AsList().items) {
      if (auto at = Attachment::FromValue(item)) attachments.push_back(std::move(*at));
    }
  }
  if (const Value* v = m.Find("metadata")) metadata = HTMLAttributesFromValue(*v, kMetaKeys);
  if (const Value* v = m.Find("links")) links = HTMLAttributesFromValue(*v, kLinkKeys);
  tags = StringList(m, "tags");
  draft = BoolField(m, "draft");
  unlisted = BoolField(m, "unlisted");
  ugly_url = BoolField(m, "ugly_url");
  if (const Value* f = m.Find("feed"); f != nullptr && f->IsMap()) {
    // A feed map that does not decode leaves the earlier feed in place.
    if (auto feed_value = QuolmFeed::FromValue(*f)) {
      feed = std::make_shared<QuolmFeed>(std::move(*feed_value));
    }
  }
}

const std::vector<std::string_view>& FrontMatterKeys() {
  // Page::Parse, Attachment::FromValue and QuolmFeed::FromValue; a byline's keys come from
  // its field table (Byline::Keys).
  static const auto* keys = [] {
    // The string views taken below point into these strings, so the vector must be complete before
    // the first view is taken: growing it would move the strings.
    auto* byline_keys = new std::vector<std::string>();  // lives as long as the views
    for (const std::string& key : Byline::Keys()) byline_keys->push_back("byline." + key);
    auto* out = new std::vector<std::string_view>{
        "slug",
        "created_at",
        "updated_at",
        "layout",
        "title",
        "description",
        "content",
        "summary",
        "more",
        "redirect",
        "byline",
        "contributors",
        "attachments",
        "attachments.kind",
        "attachments.href",
        "attachments.data",
        "metadata",
        "links",
        "tags",
        "draft",
        "unlisted",
        "ugly_url",
        "feed",
        "feed.title",
        "feed.description",
        "feed.author",
        "feed.tags",
        "feed.paths",
    };
    out->insert(out->end(), byline_keys->begin(), byline_keys->end());
    return out;
  }();
  return *keys;
}

// Built from the directory alone; the file name plays no part. With the content directory
// /site/content, the file /site/content/blog/post/page.md has the relative directory blog/post and
// gives "/blog/post/", or "/blog/post.html" when ugly. A path that cannot be resolved gives an
// empty string.
std::string PagePath(const Website& website, const base::Url& uri, bool ugly) {
  auto content = files::AbsPath(website.ContentDirPath());
  auto file = files::AbsPath(uri.path);
  if (!content.ok() || !file.ok()) return {};
  auto rel = files::RelativePath(*content, *file);
  if (!rel.ok()) return {};
  std::string dir = base::DirPath(*rel);
  std::string path = (dir == "." || dir.empty()) ? "/" : "/" + base::ToSlash(dir) + "/";
  // The root stays "/" even for ugly URLs, since it has no directory name to put ".html" after.
  if (ugly && path != "/") {
    path.pop_back();
    path += ".html";
  }
  return path;
}

void Page::ResolvePath(const Website& website) { path = PagePath(website, uri, ugly_url); }

std::vector<std::string> Page::AssetNames() const {
  std::vector<std::string> out;
  out.reserve(assets.size());
  for (const auto& a : assets) out.push_back(base::BasePath(a));
  return out;
}

// Needs ResolvePath, or GetPages, to have set the path first; an empty one is an error and not the
// root.
base::Result<base::Url> Page::CanonicalURL(const Website* website) const {
  if (website == nullptr || path.empty()) {
    return Error::New(
        "page canonical URL requires page for page.path and website for website.URL()");
  }
  auto base = base::Url::Parse(website->base_url);
  if (!base.ok()) return base.error();
  // The public path comes from directory names, never from URL text: "c#" or "50%" are
  // path characters to escape, not a fragment or an escape sequence. It is joined below the
  // base URL's own path, so a website hosted at https://example.com/sub/ keeps "/sub/".
  base::Url url = std::move(*base);
  std::string joined = base::JoinPath(url.path.empty() ? "/" : url.path, path);
  // Joining may drop the final slash, yet "/blog/" and "/blog" are different addresses, so the
  // slash of the page path is put back.
  if (path.back() == '/' && joined.back() != '/') joined += '/';
  url.path = std::move(joined);
  // The raw forms belong to the base URL's old path and would contradict the new one. Query and
  // fragment of the base are not part of a page's address.
  url.raw_path.clear();
  url.raw_query.clear();
  url.fragment.clear();
  url.raw_fragment.clear();
  return url;
}

// Sets the keys that follow from other fields. Without a usable path or website, "path",
// "canonical_url" and "refresh" are not written, and values already there stay.
void Page::ApplyComputedProperties(const Website* website) {
  if (!path.empty()) template_data.Put("path", Value(path));
  if (auto canonical = CanonicalURL(website); canonical.ok()) {
    template_data.Put("canonical_url", Value(canonical->String()));
  }
  if (!redirect.empty() && website != nullptr) {
    // With a refresh interval of 5 and a redirect to /new/ the value is "5; url=/new/".
    template_data.Put(
        "refresh", Value(std::to_string(website->config.refresh_interval) + "; url=" + redirect));
  }
  template_data.Put("assets", StringListValue(AssetNames()));
  if (feed) {
    template_data.Put("feed", Value(feed->TemplateData()));
    auto names = AssetNames();
    // The feed file is added to a fresh list of names and not to the assets field, so repeated
    // calls do not add it twice.
    names.push_back("atom.xml");
    template_data.Put("assets", StringListValue(names));
  }
}

// Empty fields and false flags are not written, so for those a key from the file keeps its value.
// The slug is the exception: emptying the field also removes the key.
void Page::ResolveTemplateData(const Website* website) {
  if (template_data.IsNull()) template_data = TemplateData::New();
  TemplateData& m = template_data;
  auto put = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) m.Put(std::string(key), Value(value));
  };
  put("created_at", created_at);
  put("updated_at", updated_at);
  if (slug.empty()) {
    m.Erase("slug");
  } else {
    m.Put("slug", Value(slug));
  }
  put("layout", layout);
  put("title", title);
  put("description", description);
  if (byline) m.Put("byline", Value(byline->TemplateData()));
  if (!contributors.empty()) m.Put("contributors", BylinesTemplateData(contributors));
  if (!tags.empty()) m.Put("tags", StringListValue(tags));
  if (draft) m.Put("draft", Value(true));
  if (unlisted) m.Put("unlisted", Value(true));
  if (ugly_url) m.Put("ugly_url", Value(true));
  put("redirect", redirect);
  if (!assets.empty()) m.Put("assets", StringListValue(AssetNames()));
  if (!attachments.empty()) m.Put("attachments", AttachmentsTemplateData(attachments));
  if (!summary.empty()) m.Put("summary", summary.value());
  if (!more.empty()) m.Put("more", more.value());
  // Comes last so that computed values, such as the asset list with the feed file, replace what
  // was written above.
  ApplyComputedProperties(website);
}

// Returns the first problem found. An empty slug passes, while a byline whose name is only white
// space does not.
Error Page::Validate() const {
  if (uri.path.empty() && uri.String().empty()) return Error::New("page.uri missing");
  if (created_at.empty()) return Error::New("page.created_at missing (" + uri.path + ")");
  if (layout.empty()) return Error::New("page.layout missing (" + uri.path + ")");
  if (slug.find('/') != std::string::npos) {
    return Error::New("page.slug cannot contain a slash (" + slug + ")");
  }
  if (byline && base::TrimSpace(byline->name).empty()) {
    return Error::New("page.byline invalid (" + uri.path + ")");
  }
  return Error();
}

base::Result<base::Time> ParsePageTime(std::string_view text) {
  auto parsed = base::ParseRfc3339(text);
  // Only text of exactly 10 characters gets a second try as a plain date. If that fails too, as
  // for "2025-13-04", the caller sees the RFC 3339 error.
  if (parsed.ok() || text.size() != 10) return parsed;
  auto day = base::ParseLayout("2006-01-02", text);
  if (!day.ok()) return parsed.error();
  return day;
}

// The choice depends on updated_at being empty, not on it being readable: an unreadable updated_at
// gives the Unix epoch and not created_at. Such pages sort behind newer ones.
base::Time Page::LastModified() const {
  const std::string& text = updated_at.empty() ? created_at : updated_at;
  auto parsed = ParsePageTime(text);
  if (!parsed.ok()) return base::UnixTime(0);
  return *parsed;
}

// Gives the sort key as text, which SortBy compares character by character. An unknown field name
// falls back to the last modification time.
std::string Page::ComparedBy(std::string_view field) const {
  if (field == "Path" || field == "path") return path;
  if (field == "Title" || field == "title") return title;
  if (field == "CreatedAt" || field == "created_at") return created_at;
  if (field == "UpdatedAt" || field == "updated_at") return updated_at;
  return base::FormatRfc3339(LastModified());
}

Error Page::DiscoverAssets(const Website& website, bool verbose, std::ostream& w) {
  // Starting empty lets the method run again without listing an asset twice.
  assets.clear();
  std::string dir = base::DirPath(uri.path);
  base::Result<std::vector<std::string>> listed = std::vector<std::string>();
  if (listed_siblings) {
    *listed = *listed_siblings;
    // The listing serves one call. A later call reads the directory afresh and so sees files added
    // since.
    listed_siblings.reset();
  } else {
    const files::LinkPolicy links = website.Links(w);
    listed = files::ListByPattern(dir, false, "", kAssetExclude, &links);
  }
  if (!listed.ok()) return listed.error();
  auto content = files::AbsPath(website.ContentDirPath());
  auto abs_dir = files::AbsPath(dir);
  std::string rel_dir;
  // For pages directly in the content directory the prefix stays empty, so a.png remains "a.png";
  // in blog/post it becomes "blog/post/a.png".
  if (content.ok() && abs_dir.ok() && *content != *abs_dir) {
    auto rel = files::RelativePath(*content, *abs_dir);
    if (!rel.ok()) return rel.error();
    rel_dir = *rel;
  }
  for (const auto& name : *listed) {
    std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
    auto clean = files::CleanRelativePath(rel);
    if (!clean.ok()) return clean.error();
    assets.push_back(*clean);
    if (verbose) {
      Print(w, "asset " + QuotedName(website.RelativePath(base::JoinPath(dir, name))) +
                   " discovered\n");
    }
  }
  return Error();
}

// The member-wise copy still shares what is held by pointer, so attachments, feed and template
// data are cloned on their own. The texts may stay shared because their buffers are const.
std::shared_ptr<Page> Page::Clone() const {
  auto copy = std::make_shared<Page>(*this);
  for (auto& a : copy->attachments) a = a.Clone();
  if (feed) copy->feed = std::make_shared<QuolmFeed>(feed->Clone());
  copy->template_data = template_data.Clone();
  return copy;
}

// Looks only at the first page, which is the newest one only after Sort. An empty list gives the
// Unix epoch.
base::Time Pages::LastModified() const {
  if (items.empty()) return base::UnixTime(0);
  return items.front()->LastModified();
}

void Pages::Sort() {
  // Each time is parsed once, not at every comparison (feeds of thousands of pages are sorted
  // on every build). Equal times keep their listing order, which keeps builds reproducible.
  std::vector<std::pair<base::Time, PagePtr>> keyed;
  keyed.reserve(items.size());
  // The move takes effect only when the pair is built, after the time has been read through the
  // pointer. From here until the last loop the items are null.
  for (auto& p : items) keyed.emplace_back(p->LastModified(), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Newest first.
    return base::CompareMillis(a.first, b.first) > 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) items[i] = std::move(keyed[i].second);
}

void Pages::SortBy(std::string_view field, bool ascending) {
  std::vector<std::pair<std::string, PagePtr>> keyed;
  keyed.reserve(items.size());
  for (const auto& p : items) keyed.emplace_back(p->ComparedBy(field), p);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // Both directions use a strict comparison, so equal keys keep their order either way; negating
    // the ascending result would break that and the ordering rules of the sort.
    return ascending ? a.first < b.first : a.first > b.first;
  });
  for (size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].second;
}

PagePtr Pages::PageByURI(const base::Url& uri) const {
  for (const auto& p : items) {
    if (base::EqualFold(p->uri.path, uri.path)) return p;
  }
  return nullptr;
}

std::vector<std::string> Pages::ColumnValues(std::string_view column) const {
  std::vector<std::string> out;
  for (const auto& p : items) {
    if (column == "Path" || column == "path") {
      out.push_back(p->path);
    } else if (column == "Title" || column == "title") {
      out.push_back(p->title);
    } else if (column == "LastModified" || column == "lastmod") {
      out.push_back(base::FormatRfc3339(p->LastModified()));
    } else {
      // An unknown column gives an empty list, not a list of empty strings.
      return {};
    }
  }
  return out;
}

base::Result<Pages> GetPages(const Website& website, const std::string& content_dir,
                             std::ostream* w) {
  const files::LinkPolicy links = website.Links(w != nullptr ? *w : std::cout);
  // The same walk lists each page directory's other files, its assets.
  auto listing = files::ListWithSiblings(content_dir, kPagePattern, kAssetExclude, &links);
  if (!listing.ok()) return listing.error();
  std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>> siblings;
  for (auto& [dir, names] : listing->siblings) {
    // Shared, so that several page files in one directory, such as index.md and page.md, use a
    // single list.
    siblings.emplace(dir, std::make_shared<const std::vector<std::string>>(std::move(names)));
  }
  auto abs_dir = files::AbsPath(content_dir);
  if (!abs_dir.ok()) return abs_dir.error();
  // The builds directory is excluded by its name as whole leading path elements, never as a
  // pattern: "builds-archive/" stays content and a name with "." or "+" means itself.
  std::string builds = base::CleanPath(base::ToSlash(website.BuildsDirName()));
  Pages pages;
  for (const auto& rel : listing->matched) {
    // With the builds directory "builds", the comparison covers 7 characters: "builds/x/page.md"
    // matches and is skipped, "builds-archive/page.md" differs at the seventh and stays.
    if (rel == builds || rel.compare(0, builds.size() + 1, builds + "/") == 0) continue;
    auto page = std::make_shared<Page>();
    page->uri.path = base::JoinPath(*abs_dir, rel);
    // A first value: the front matter has not been read, so ugly_url is unknown here. LoadPage
    // resolves the path again.
    page->path = PagePath(website, page->uri);
    page->is_static = base::ExtPath(rel) == ".html";
    const size_t slash = rel.rfind('/');
    // Siblings are looked up by relative directory: "blog/post/page.md" asks for "blog/post", and
    // a page at the top asks for the empty string.
    auto found = siblings.find(slash == std::string::npos ? std::string() : rel.substr(0, slash));
    if (found != siblings.end()) page->listed_siblings = found->second;
    pages.items.push_back(std::move(page));
  }
  return pages;
}

// The order matters: defaults before Parse so the file can override them, the path after Parse
// because it depends on ugly_url, and Withhold after the checks that read the template data. The
// page counts as loaded only at the end, so after an error the next call starts over.
Error LoadPage(const Website& website, Page& page, bool verbose, std::ostream& w,
               Warnings* warnings) {
  if (page.loaded) return Error();
  if (verbose) Print(w, "page " + QuotedName(website.RelativePath(page.uri.path)) + " loading\n");
  // Read once: the checks below look at the same bytes.
  auto bytes = base::ReadRegularFile(base::FromSlash(page.uri.path), base::kMaxDataFileBytes);
  if (!bytes.ok()) return bytes.error();
  // An empty file is a page without settings, not a parse error.
  auto parsed = bytes->empty()
                    ? base::Result<TemplateData>(TemplateData::New())
                    : datafiles::Unmarshal(*bytes, datafiles::Extension(page.uri.path),
                                           datafiles::WithMarkdownConfig(website.MarkdownConfig()));
  if (!parsed.ok()) return parsed.error();
  page.created_at = website.created_at;
  page.template_data = parsed->IsNull() ? TemplateData::New() : *parsed;
  page.Parse(page.template_data);
  const std::string rel = website.RelativePath(page.uri.path);
  if (Error err = CheckPageTags(rel, page.tags)) return err;
  // Parse took any value that is no boolean as false, so "draft: yes" would be published without
  // this step.
  if (const Value* d = page.template_data.Find("draft"); d != nullptr && DraftWord(*d)) {
    // Publishing a page its author meant to hold back cannot be undone; keeping a page back
    // that was meant to go out only delays it.
    page.draft = true;
    Warn(w, rel, KeyLine(*bytes, "draft"),
         "draft: " + data::ToText(*d) + " is not a boolean; the page is treated as a draft");
  }
  if (warnings != nullptr) {
    // The bytes locate mistakes: the parsers keep no positions.
    for (const Finding& f : PageFileProblems(rel, *bytes, page.template_data)) {
      warnings->Add(w, f.file, f.line, f.what);
    }
  }
  page.ResolvePath(website);
  if (page.layout.empty()) page.layout = "default";
  if (Error err = page.DiscoverAssets(website, verbose, w)) return err;
  // A store that fails (a full disk) leaves the texts in memory, where they always were.
  if (website.text_store) (void)page.Withhold(website.text_store);
  page.loaded = true;
  return Error();
}

Error LoadPages(const Website& website, Pages& pages, const Pages* cache, bool verbose,
                std::ostream& w, Warnings* warnings) {
  // The cache is indexed once: looking each page up by scanning the cache would make
  // loading quadratic in the number of pages. The first page of a path wins, as in PageByURI.
  std::unordered_map<std::string, PagePtr> index;
  if (cache != nullptr) {
    index.reserve(cache->items.size());
    // try_emplace keeps an entry that exists, which is what makes the first page of a path win.
    for (const auto& p : cache->items) index.try_emplace(base::FoldKey(p->uri.path), p);
  }
  FirstError first;
  tbb::task_group group;
  for (auto& slot : pages.items) {
    // The tasks only read the index, and each replaces just its own slot, so neither needs a lock.
    // The slot's address is captured by value since the loop variable moves on.
    group.run([&, slot_ptr = &slot] {
      if (auto it = index.find(base::FoldKey((*slot_ptr)->uri.path)); it != index.end()) {
        *slot_ptr = it->second;
      }
      // A page taken from the cache that is already loaded returns at once. An error on one page
      // does not stop the others.
      first.Set(LoadPage(website, **slot_ptr, verbose, w, warnings));
    });
  }
  // The tasks refer to the index and to first, so they must be finished before this function
  // returns.
  group.wait();
  return first.Get();
}

// Lower-cased and without the leading slash: "/Blog/Post/" gives "blog/post/index.html",
// "/Blog/Post.html" gives "blog/post.html", and "/" gives "index.html".
std::string PageOutputPath(const Page& page, const Website& website) {
  std::string p = page.path.empty() ? PagePath(website, page.uri) : page.path;
  std::replace(p.begin(), p.end(), '\\', '/');
  p = base::LowerCase(p);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) return "index.html";
  if (p.back() == '/') return p + "index.html";
  if (base::ExtPath(p) != ".html") return p + "/index.html";
  return p;
}

// Updates the page's own template data first, then works on shallow clones, so putting or erasing
// keys for the output does not reach the page.
base::Result<std::string> Page::RenderData(const Website& website, std::string_view format) {
  ResolveTemplateData(&website);
  if (format == "yml" || format == "yaml") {
    TemplateData m = template_data.ShallowClone();
    m.Put("content", content.value());
    return data::EncodeYAML(Value(m));
  }
  if (format == "json") {
    TemplateData m = template_data.ShallowClone();
    m.Put("content", content.value());
    data::JSONOptions options;
    options.indent = "\t";
    auto encoded = data::EncodeJSON(Value(m), options);
    if (!encoded.ok()) return encoded.error();
    return *encoded + "\n";
  }
  static const std::vector<std::string_view> kOrder = {
      "created_at", "updated_at",   "layout",   "path",        "slug",
      "byline",     "contributors", "title",    "description", "summary",
      "more",       "tags",         "unlisted", "redirect",    "attachments"};
  std::string front;
  TemplateData rest = template_data.ShallowClone();
  rest.Erase("content");
  for (auto key : kOrder) {
    const Value* v = rest.Find(key);
    if (v == nullptr) continue;
    // Each key is encoded as a map of its own, so the order of the loop decides the order in the
    // file.
    TemplateData one = TemplateData::New();
    one.Put(std::string(key), *v);
    front += data::EncodeYAML(Value(one));
    rest.Erase(key);
  }
  // Whatever kOrder does not name, the author's own keys among them, follows here and is not lost.
  for (const auto& [key, value] : rest.entries()) {
    TemplateData one = TemplateData::New();
    one.Put(key, value);
    front += data::EncodeYAML(Value(one));
  }
  return "---\n" + front + "---\n\n" + content.str();
}

// Renders before touching the disk, so a page that cannot be encoded leaves no new directory or
// file behind. The progress line appears before the write and does not prove that it succeeded.
Error WritePage(const Website& website, Page* page, std::string_view format, std::ostream& w,
                bool exclusive) {
  if (page == nullptr) return Error::New("page.render requires page");
  auto bytes = page->RenderData(website, format);
  if (!bytes.ok()) return bytes.error();
  std::string path = base::FromSlash(page->uri.path);
  Print(w, "writing " + std::to_string(bytes->size()) + " bytes to " +
               ShownName(website.RelativePath(path)) + "\n");
  if (Error err = base::MkdirAll(base::DirPath(path), 0755)) return err;
  if (exclusive) return base::WriteFileExclusive(path, *bytes, 0644);
  return base::WriteFileAtomic(path, *bytes, 0644);
}

}  // namespace quolm::site
