/*
 * Prints a command's help, or renders the data, layout and theme named by the options and writes
 * the HTML out; a failed render writes no HTML here and returns its error.
 */
#include "cmd/handlers.h"

#include "markdown/config.h"
#include "templates/render.h"

namespace quolm::cmd::handlers {

Error HelpHandler(Command& c) {
  c.Help(Error(), c.out());
  return Error();
}

Error DevRender(Command& c) {
  const auto& options = c.options();
  auto html = templates::Render(options.Get("data"), options.Get("layout"), options.Get("theme"),
                                options.Get("untidy") == "true", markdown::DefaultQuolmMarkConfig(),
                                &c.out());
  if (!html.ok()) return html.error();
  c.out() << *html << "\n";
  return Error();
}

}  // namespace quolm::cmd::handlers
