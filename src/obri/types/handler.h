// The request-to-response mapping both servers use: one response per
// request, Echo and Flush answered without the application, anything else
// dispatched to the matching Application operation.
#pragma once

#include "obri/types/application.h"

namespace types {
class Request;
class Response;
}  // namespace types

namespace obri::types {

// Answers req into res (cleared first). A request with no member set is
// answered with an exception "Unknown request".
void Handle(Application& app, const ::types::Request& req, ::types::Response& res);

}  // namespace obri::types
