// The engines of this program, registered once at start by main.
#include "deployment/engine.h"
#include "deployment/git/engine.h"
#include "deployment/s3/engine.h"

namespace quolm::deployment {

void RegisterEngines() {
  RegisterEngine("git", git::NewEngine());
  RegisterEngine("s3", s3::NewEngine());
}

}  // namespace quolm::deployment
