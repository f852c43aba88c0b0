// cms new website and cms new page.
#include <memory>
#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "base/url.h"
#include "cmd/cms/cms.h"
#include "cmd/handlers.h"
#include "site/content_type.h"
#include "site/page.h"
#include "site/website.h"
#include "templates/theme/theme.h"

namespace quolm::cmd::handlers {

Error CmsNewWebsite(Command& c) {
  const auto& options = c.options();
  // The argument and --baseurl were checked by the command's validator.
  const std::string& arg = c.args()[0];
  auto target = base::Url::Parse(arg);
  if (!target.ok()) return target.error();
  // The format becomes part of a file name: only the settings formats are accepted, so that it
  // can never name a path elsewhere.
  const std::string format = options.Get("format");
  if (format != "yaml" && format != "yml" && format != "json") {
    return Error::New("format " + base::Quote(format) +
                      " unsupported (expected one of: yaml, yml, json)");
  }

  site::Website website;
  base::Url uri;
  uri.scheme = target->scheme;
  // A plain argument is a directory name as typed ("c#" is not a fragment); a file URL
  // contributes its path.
  uri.path = base::JoinPath(target->scheme.empty() ? arg : target->path, "site." + format);
  website.uri = uri;
  website.base_url = options.Get("baseurl");
  website.title = options.Get("title");
  website.description = options.Get("description");
  website.byline = site::Byline{.name = website.title, .favicon = "/favicon.png", .href = "/"};
  website.theme = std::make_shared<templates::theme::Theme>();
  website.ResolveConfig(nullptr);
  return website.CreatePackage(c.out());
}

Error CmsNewPage(Command& c) {
  auto website = cms::LoadWebsite(c);
  if (!website.ok()) return website.error();
  const auto& options = c.options();
  site::Page page;
  page.slug = options.Get("slug");
  page.layout = options.Get("layout");
  page.title = options.Get("title");
  page.description = options.Get("description");
  page.content = options.Get("content");
  page.draft = options.Get("draft") == "true";

  std::optional<site::ContentType> content_type;
  if (std::string name = options.Get("content-type"); !name.empty()) {
    content_type = site::GetContentTypeByName(**website, name, /*verbose=*/true, c.out());
    // Writing the page with the default type instead would put it somewhere else than asked.
    if (!content_type) {
      return Error::New("content type " + base::Quote(name) + " not found or not valid");
    }
    if (content_type->Incomplete()) {
      return Error::New("content type " + base::Quote(name) +
                        " is incomplete: it needs metadata.name, spec.layout and spec.format");
    }
  }
  return site::CreatePage(**website, &page, content_type ? &*content_type : nullptr, c.out());
}

}  // namespace quolm::cmd::handlers
