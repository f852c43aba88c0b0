// The S3 engine: publishes a build by uploading each file as an object of a bucket, up to
// `workers` uploads at once, optionally skipping objects whose ETag already matches.
#pragma once

#include <memory>

#include "deployment/engine.h"

namespace quolm::deployment::s3 {

std::shared_ptr<Engine> NewEngine();

}  // namespace quolm::deployment::s3
