// The build command: loads the website named by --config and builds it into a new directory
// below the builds directory.
#include "site/build.h"

#include <memory>

#include "base/path.h"
#include "base/text.h"
#include "cli/command.h"
#include "cmd/handlers.h"
#include "site/containment.h"
#include "site/context.h"
#include "site/website.h"
#include "templates/files/files.h"

namespace quolm::cmd::handlers {

Error Build(Command& c) {
  // Pages of a website get the website layer's built-in head markup. Commands that render a
  // template outside any website keep the template library's own set.
  site::InstallBuiltins();
  const auto& options = c.options();
  site::BuildConfig config;
  config.website.content_dir = options.Get("content-dir");
  config.website.data_dir = options.Get("data-dir");
  config.website.static_dir = options.Get("static-dir");
  config.website.theme = options.Get("theme");
  config.data_file = options.Get("data-file");
  config.log_file = options.Get("log-file");
  config.verbose = true;

  // The identifier names the build directory: check it before anything is read or written.
  if (Error err = site::ValidateBuildId(options.Get("id"))) return err;

  // The settings path is a file-system path as given: never read as URL text, so directory
  // names such as "c#", "a?b" or "50%" mean themselves.
  auto website = std::make_shared<site::Website>();
  website->uri = base::Url();
  website->uri->path = options.Get("config");
  if (Error err = website->Load(false, &config.website, &c.out())) return err;

  auto build = std::make_shared<site::Build>();
  build->incremental = options.Get("incremental") == "true";
  if (build->incremental) {
    std::string page_path = options.Get("page");
    auto page = std::make_shared<site::Page>();
    page->uri.path = page_path;
    page->path = site::PagePath(*website, page->uri);
    if (page->path.empty()) {
      // Without a public path the page would be written over the home page.
      return Error::New("page " + base::Quote(page_path) + " is not inside the content directory " +
                        base::Quote(website->ContentDirPath()));
    }
    build->pages = std::make_shared<site::Pages>();
    build->pages->items.push_back(std::move(page));
  }
  build->id = options.Get("id");
  build->uri = base::Url();
  build->uri->path = base::JoinPath(website->BuildsDirPath(), build->id);
  build->website = website;
  build->config = std::move(config);
  build->out = &c.out();
  return build->Execute();
}

}  // namespace quolm::cmd::handlers
