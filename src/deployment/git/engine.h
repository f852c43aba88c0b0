// The git engine: publishes a build by committing it to a branch of a remote repository from a
// private clone below the deployment root, optionally tagging and pruning old tags.
#pragma once

#include <memory>

#include "deployment/engine.h"

namespace quolm::deployment::git {

std::shared_ptr<Engine> NewEngine();

}  // namespace quolm::deployment::git
