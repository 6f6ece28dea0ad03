/*
 * Fills the route table and searches it linearly; among routes with the same method and path, the
 * first one added wins. A fallback is stored as a route with an empty path.
 */
#include "preview/server/router.h"

#include <algorithm>
#include <utility>

#include "preview/server/httpError.h"

namespace nqp::server {

void Router::route(const std::string& method, const std::string& path, BodyKind body,
                   Handler handler) {
  routes_.push_back(Route{method, path, body, std::move(handler), nullptr});
}

void Router::fallback(const std::string& method, Handler handler) {
  route(method, "", BodyKind::none, std::move(handler));
}

void Router::socket(const std::string& path, SocketOpener opener) {
  // The handler stays null, so a caller must look at `socket` before it calls `handler`, as
  // HttpConnection does.
  routes_.push_back(Route{"GET", path, BodyKind::none, nullptr, std::move(opener)});
}

// The reference points into `routes_`: a route added later may move it.
const Route& Router::find(const std::string& method, const std::string& path) const {
  const auto at = [&](const std::string& routed) {
    return std::find_if(routes_.begin(), routes_.end(), [&](const Route& route) {
      return route.method == method && route.path == routed;
    });
  };
  if (const auto exact = at(path); exact != routes_.end()) return *exact;
  // With GET /a and a GET fallback, POST /a gives 405, GET /b the fallback and POST /b 404.
  const bool routedOtherwise = std::any_of(routes_.begin(), routes_.end(),
                                           [&](const Route& route) { return route.path == path; });
  if (routedOtherwise) throw HttpError(405, method + " is not answered on " + path);
  if (const auto rest = at(""); rest != routes_.end()) return *rest;
  throw HttpError(404, "no such path");
}

bool changesState(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace nqp::server
