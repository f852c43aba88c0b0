#include "cmd/handlers.h"

#include "templates/quolmmark/config.h"
#include "templates/render.h"

namespace quolm::cmd::handlers {

namespace {

// Commands whose subsystems are not built yet report so instead of pretending to succeed.
Error NotImplemented(const Command& c) {
  return Error::New("command not implemented yet: " + c.path());
}

}  // namespace

Error HelpHandler(Command& c) {
  c.Help(Error(), c.out());
  return Error();
}

Error ThemeLs(Command& c) { return NotImplemented(c); }
Error ThemeInstall(Command& c) { return NotImplemented(c); }
Error ThemePackage(Command& c) { return NotImplemented(c); }
Error ThemeMigrate(Command& c) { return NotImplemented(c); }
Error Deploy(Command& c) { return NotImplemented(c); }
Error DevMimetype(Command& c) { return NotImplemented(c); }
Error DevRender(Command& c) {
  const auto& options = c.options();
  auto html = templates::Render(options.Get("data"), options.Get("layout"), options.Get("theme"),
                                options.Get("untidy") == "true",
                                templates::quolmmark::DefaultQuolmMarkConfig(), &c.out());
  if (!html.ok()) return html.error();
  c.out() << *html << "\n";
  return Error();
}
Error DevServer(Command& c) { return NotImplemented(c); }

}  // namespace quolm::cmd::handlers
