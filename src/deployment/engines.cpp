// The engines of this program, registered once at start by main.
#include "deployment/engine.h"
#include "deployment/git/engine.h"

namespace quolm::deployment {

void RegisterEngines() { RegisterEngine("git", git::NewEngine()); }

}  // namespace quolm::deployment
