// One HTTP exchange through libcurl for the fetch helpers: redirects, limits, the body cap,
// cancellation and the capture of the TLS connection's details.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "linkmeta/fetch/fetch.h"

namespace quolm::linkmeta::fetch {

// Sends `request` and fills `response`. Returns the transport failure, if any; a failure
// after the final response's headers arrived is stored as `response.body_error` instead.
base::Error Transfer(const Request& request, int timeout, Response& response);

// "Get" for GET: the method as an operation name in transport errors.
std::string OperationName(std::string_view method);

}  // namespace quolm::linkmeta::fetch
