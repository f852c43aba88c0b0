// Bounded parallel requests: up to `workers` threads, each with its own connection, take the
// next item in order until all are done or the group stops at the first failure.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"
#include "deployment/s3/client.h"

namespace quolm::deployment::s3 {

// The error that tasks in flight see once another task of their group has failed.
const base::Error& ErrGroupStopped();

// One item's work, with the connection of the thread running it and the group's stop check
// (which reports ErrGroupStopped after a failure, or the caller's stop error).
using PoolTask =
    std::function<base::Error(size_t index, Connection& connection, const StopCheck& stop)>;

// Runs `task` for the items 0..count-1, taken in order, at most `workers` at once. After the
// first failure, or once `stop` reports an error, no further item starts and the items in
// flight are asked to stop. Returns the first failure that was not merely such a stop (so a
// failed request is never hidden behind the cancellation it caused); else `stop`'s error if it
// stopped the group; else success.
base::Error RunPool(size_t count, int workers, const Client& client, const StopCheck& stop,
                    const PoolTask& task);

}  // namespace quolm::deployment::s3
