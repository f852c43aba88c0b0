// The build command: loads the website named by --config and builds it into a new directory
// below the builds directory.
#include "base/error.h"
#include "cli/command.h"
#include "cmd/handlers.h"

namespace quolm::cmd::handlers {

Error Build(Command& c) { return Error::New("command not implemented yet: " + c.path()); }

}  // namespace quolm::cmd::handlers
