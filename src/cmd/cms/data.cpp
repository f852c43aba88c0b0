// cms data ls and cms data inspect: the build context that templates and computed-data
// scripts see, without building.
#include <iostream>
#include <memory>

#include "base/text.h"
#include "base/url.h"
#include "cmd/cms/cms.h"
#include "cmd/handlers.h"
#include "data/json.h"
#include "scripting/console_output.h"
#include "site/build.h"

namespace quolm::cmd::handlers {

namespace {

// Plugin console output and the loading log go to standard error with --verbose and nowhere
// otherwise, so that standard output holds only the listing.
class ConsoleRouting {
 public:
  // Without verbose the stream has no buffer, which puts it in a failed state, so everything
  // written to it is dropped. With verbose it borrows the buffer of std::cerr and does not own it.
  explicit ConsoleRouting(bool verbose) : sink_(verbose ? std::cerr.rdbuf() : nullptr) {
    scripting::SetConsoleOutput(&sink_);
  }
  // The destructor body runs before sink_ is destroyed, so the console output is detached while
  // the stream it points to still exists.
  ~ConsoleRouting() { scripting::SetConsoleOutput(nullptr); }
  // The address of sink_ is registered as the console output. A copy would have its own stream,
  // and its destructor would detach the output while the first object is still in use.
  ConsoleRouting(const ConsoleRouting&) = delete;
  ConsoleRouting& operator=(const ConsoleRouting&) = delete;
  std::ostream& log() { return sink_; }

 private:
  std::ostream sink_;
};

// The build is filled only as far as LoadContext needs and is never executed. The caller owns
// routing and has to keep it alive for the call, since the build writes to its log stream.
base::Result<data::TemplateData> BuildContext(const Command& c, ConsoleRouting& routing) {
  const std::string config = c.options().Get("config");
  if (auto parsed = base::Url::Parse(config); !parsed.ok()) return parsed.error();
  site::Build build;
  build.id = "inspect";
  build.website = std::make_shared<site::Website>();
  build.website->uri = base::Url();
  build.website->uri->path = config;
  build.pages = std::make_shared<site::Pages>();
  build.config.verbose = c.options().Get("verbose") == "true";
  build.out = &routing.log();
  if (Error err = build.LoadContext(&routing.log())) return err;
  return build.Context();
}

}  // namespace

Error CmsDataLs(Command& c) {
  // Declared before the context so that it is destroyed after it, on the early returns too.
  ConsoleRouting routing(c.options().Get("verbose") == "true");
  auto context = BuildContext(c, routing);
  if (!context.ok()) return context.error();
  std::ostream& out = c.out();
  if (context->Size() == 0) {
    out << "No build context configured.\n";
    return Error();
  }
  size_t width = 0;
  for (const auto& [name, _] : context->entries()) width = std::max(width, name.size());
  // The column is one wider than the longest name and at least 10, the nine characters of the
  // heading plus one. A longest name of 4 gives 10, one of 12 gives 13.
  width = std::max<size_t>(width + 1, 10);
  out << base::PadRight("Namespace", width) << " Size\n";
  out << base::PadRight("---------", width) << " ----\n";
  for (const auto& [name, value] : context->entries()) {
    // The size shown is the length in bytes of the namespace's JSON text, so an empty object
    // counts as 2. Rows are printed as they are encoded, so a failing namespace leaves the earlier
    // rows on the output.
    auto json = data::EncodeJSON(value);
    if (!json.ok()) {
      return Error::New("error inspecting namespace " + base::Quote(name) + ": " +
                        json.error().message());
    }
    out << base::PadRight(name, width) << " " << json->size() << "\n";
  }
  return Error();
}

Error CmsDataInspect(Command& c) {
  const std::string& key_path = c.args()[0];
  ConsoleRouting routing(c.options().Get("verbose") == "true");
  auto context = BuildContext(c, routing);
  if (!context.ok()) return context.error();
  data::Value value = context->Get(key_path);
  // A key path whose value is null is reported the same way as one that holds nothing.
  if (value.IsNull()) return Error::New("no value at keypath " + base::Quote(key_path));
  return cms::PrintJSON(c.out(), value);
}

}  // namespace quolm::cmd::handlers
