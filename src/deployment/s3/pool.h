// Bounded parallel requests: up to `workers` threads, each with its own connection, take the
// next item in order until all are done or the first failure stops the group.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"
#include "deployment/s3/client.h"

namespace quolm::deployment::s3 {

// One item's work, with the connection of the thread running it and the caller's stop check.
using PoolTask =
    std::function<base::Error(size_t index, Connection& connection, const StopCheck& stop)>;

// Runs `task` for the items 0..count-1, taken in order, at most `workers` at once. After the
// first failure no further item starts, but the items in flight finish, so that what they
// report (and log) is what the server holds; once `stop` reports an error nothing starts and
// the tasks see it. Returns the first failure that is not `stop`'s error (a failed request is
// never hidden behind a cancellation), else `stop`'s error, else success.
base::Error RunPool(size_t count, int workers, const Client& client, const StopCheck& stop,
                    const PoolTask& task);

}  // namespace quolm::deployment::s3
