/*
 * Builds JSON answers, with every error form ending in jsonResponse().
 */
#include "preview/server/response.h"

#include "preview/server/httpError.h"

namespace nqp::server {

Response jsonResponse(unsigned status, const Json& body) {
  Response response;
  response.status = status;
  response.contentType = "application/json";
  response.body = dumped(body);
  return response;
}

Response errorResponse(unsigned status, const std::string& message, const std::string& field) {
  Json body = {{"error", message}};
  // The key is left out rather than sent empty, so its presence alone tells a client that one
  // value is at fault.
  if (!field.empty()) body["field"] = field;
  return jsonResponse(status, body);
}

Response errorResponse(const HttpError& error) {
  return errorResponse(error.status(), error.what(), error.field());
}

}  // namespace nqp::server
