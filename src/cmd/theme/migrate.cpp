// theme migrate: rewrites a theme's templates from the legacy directive syntax.
#include <iostream>

#include "cmd/handlers.h"
#include "templates/migrate/migration.h"

namespace quolm::cmd::handlers {

Error ThemeMigrate(Command& c) {
  templates::migrate::Migration migration;
  migration.theme_path = c.options().Get("theme");
  migration.output_dir = c.options().Get("output");
  migration.interactive = c.options().Get("interactive") == "true";
  migration.input = &std::cin;
  migration.output = &c.out();
  auto [status, err] = migration.Run();
  // An interrupted run still shows how far it got, and its error is returned afterwards; any other
  // error skips the status.
  if (!err || err.Is(templates::migrate::ErrInterrupted())) {
    if (Error printed = status.Print(c.out())) return printed;
  }
  if (err) return err;
  // A run can end without an error and still leave work undone, which must fail the command too.
  if (!status.Complete()) return Error::New("migration incomplete");
  return Error();
}

}  // namespace quolm::cmd::handlers
