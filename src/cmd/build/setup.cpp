#include "cmd/build/setup.h"

#include "base/path.h"
#include "base/text.h"
#include "site/context.h"
#include "site/website.h"

namespace quolm::cmd::handlers {

base::Result<std::shared_ptr<site::Build>> NewBuild(cli::Command& c, const std::string& id) {
  const auto& options = c.options();
  site::BuildConfig config;
  config.website.content_dir = options.Get("content-dir");
  config.website.data_dir = options.Get("data-dir");
  config.website.static_dir = options.Get("static-dir");
  config.website.theme = options.Get("theme");
  config.data_file = options.Get("data-file");
  config.log_file = options.Get("log-file");
  config.verbose = true;

  // The settings path is a file-system path as given: never read as URL text, so directory
  // names such as "c#", "a?b" or "50%" mean themselves.
  auto website = std::make_shared<site::Website>();
  website->uri = base::Url();
  website->uri->path = options.Get("config");
  if (base::Error err = website->Load(false, &config.website, &c.out())) return err;

  auto build = std::make_shared<site::Build>();
  build->incremental = options.Get("incremental") == "true";
  if (build->incremental) {
    std::string page_path = options.Get("page");
    auto page = std::make_shared<site::Page>();
    page->uri.path = page_path;
    page->path = site::PagePath(*website, page->uri);
    if (page->path.empty()) {
      // Without a public path the page would be written over the home page.
      return base::Error::New("page " + base::Quote(page_path) +
                              " is not inside the content directory " +
                              base::Quote(website->ContentDirPath()));
    }
    build->pages = std::make_shared<site::Pages>();
    build->pages->items.push_back(std::move(page));
  }
  build->id = id;
  build->uri = base::Url();
  build->uri->path = base::JoinPath(website->BuildsDirPath(), id);
  build->website = website;
  build->config = std::move(config);
  build->out = &c.out();
  return build;
}

}  // namespace quolm::cmd::handlers
