// An answer as a route gives it; the server adds the security headers, the
// length and the connection's fields when it writes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "preview/server/body.h"
#include "preview/server/boundedJson.h"

namespace nqp::server {

class HttpError;

struct Response {
  unsigned status = 200;
  std::string contentType;
  Body body;
  // Fields of the route's own ("X-NQ-Pass", "Set-Cookie").
  std::vector<std::pair<std::string, std::string>> fields;
};

Response jsonResponse(unsigned status, const Json& body);
// The one-line error every refusal is: {"error": "...", "field": "..."},
// `field` only when one value is at fault.
Response errorResponse(unsigned status, const std::string& message, const std::string& field = "");
Response errorResponse(const HttpError& error);

}  // namespace nqp::server
