// Content types: named recipes for new pages kept in the theme's content-types directory
// (layout, location, directory-name strategy, file format, requirements, prompts and patches),
// the keyword path templates, and page creation.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "data/value.h"
#include "site/patch/patch.h"
#include "site/prompt/prompt.h"

namespace quolm::site {

class Website;
struct Page;

// Directory-name strategies of new pages.
inline constexpr std::string_view kResolverManual = "manual";
inline constexpr std::string_view kResolverTitleKabob = "title-kabob";
inline constexpr std::string_view kResolverTitleSnake = "title_snake";
inline constexpr std::string_view kResolverTimestamp = "timestamp";
inline constexpr std::string_view kResolverUUID = "uuid";
inline constexpr std::string_view kResolverNone = "none";

struct ContentTypeMetadata {
  std::string name;
  std::string description;
  std::string icon;
  std::string action;
};

struct ContentTypeRequirements {
  bool title = false;
  bool content = false;
  bool redirect = false;
  std::string attachment;  // an attachment kind

  bool Empty() const { return !title && !content && !redirect && attachment.empty(); }
};

struct ContentTypeSpecification {
  std::string layout;
  std::string path;  // below the content directory; may hold ${year}, ${month}, ${day}
  std::string uri_resolver;
  std::string format;                    // md, markdown, yml, yaml, json
  ContentTypeRequirements requirements;  // key `requires`
  bool unlisted = false;
  data::TemplateData template_data;  // key `template`
  prompt::Prompts prompts;
  patch::Patches patches;

  base::Error Validate() const;
  // The definition's `spec` as data (inspection output).
  data::TemplateData TemplateData() const;
};

struct ContentType {
  std::optional<base::Url> uri;  // the definition file
  ContentTypeMetadata metadata;
  ContentTypeSpecification spec;

  // Reads the definition at `uri` (YAML or JSON by extension) and validates it.
  base::Error Load();
  // Decodes definition data; `json` accepts the `uri` key.
  base::Error Decode(const data::TemplateData& decoded, bool json);
  // Absent, or without name, layout or format: the default content type stands in.
  bool Incomplete() const;
  // The requirements a page that is not a draft must meet.
  base::Error Ready(const Page* page) const;
  // Where a new page's file goes; `source` is the file a draft is saved from, if any.
  base::Result<base::Url> ResolvePageURI(const Website* website, const Page* page,
                                         const std::optional<base::Url>& source) const;
};

// name "default", layout "default", path "-", resolver "timestamp", format "markdown".
const ContentType& DefaultContentType();

struct ContentTypes {
  std::vector<ContentType> items;
  // "Name"/"name" and "Description"/"description"; nothing for other columns.
  std::vector<std::string> ColumnValues(std::string_view column) const;
};

// The definitions directly inside the theme's content-types directory, sorted by file name;
// the first one that fails to load fails the listing.
base::Result<ContentTypes> ListContentTypes(const Website& website);
// The first definition whose name equals `name` ignoring case. A listing failure is printed as
// one line on `w` and finds nothing; with `verbose` the found type is announced.
std::optional<ContentType> GetContentTypeByName(const Website& website, std::string_view name,
                                                bool verbose, std::ostream& w);

// One directory-name strategy.
class PageURIResolver {
 public:
  virtual ~PageURIResolver() = default;
  virtual base::Result<base::Url> ResolvePageURI(const Website& website, const Page& page,
                                                 const ContentType& content_type,
                                                 const std::optional<base::Url>& source) const = 0;
};
base::Result<const PageURIResolver*> PageURIResolverFor(std::string_view name);

// The title as a directory name: "Hello, World!" is "hello-world-" (kebab) or "hello_world_"
// (snake).
std::string TitleKebab(std::string_view title);
std::string TitleSnake(std::string_view title);

// A content type's path with its keywords expanded for `date`; a path without "${" is used as
// it stands.
base::Result<std::string> RenderContentTypePathTemplate(std::string_view path,
                                                        const base::Time& date);
// The same with the page's created_at as the date.
base::Result<std::string> RenderContentTypePath(std::string_view path, const Page* page);
// "" stays ""; surrounding slashes are dropped and the path cleaned; anything that climbs out
// fails with "unsafe relative path".
base::Result<std::string> CleanRelativeURIPath(std::string_view path);
base::Result<std::string> ContentTypeIndexFilename(std::string_view format);

// Creates the page file of a new page with `content_type` (the default one when null or
// incomplete), after checking that nothing exists at its destination.
base::Error CreatePage(const Website& website, Page* page, const ContentType* content_type,
                       std::ostream& w);

// Every key a content-type file may hold, nested keys joined with "." ("spec.prompts.id").
const std::vector<std::string_view>& ContentTypeKeys();

}  // namespace quolm::site
