// The table of what the server answers: method and path to handler, the
// body each route takes, and the paths that open a WebSocket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preview/server/request.h"
#include "preview/server/responder.h"
#include "preview/server/socketFeed.h"

namespace nqp::server {

// What a route reads from a request: no body, JSON (Content-Type
// application/json, or none given) or any text.
enum class BodyKind { none, json, text };

using Handler = std::function<void(const Request&, const Responder&)>;

// A WebSocket's side of the routes: called once the socket has opened
// (`handshake` is its request), the feed that says what it is sent and
// takes what it receives; `waker` tells the socket of a message to send.
// What it throws closes the socket (1011).
using SocketOpener =
    std::function<std::shared_ptr<SocketFeed>(const Request& handshake, const SocketWaker& waker)>;

struct Route {
  std::string method;
  std::string path;  // empty: any path no other route has, for this method
  BodyKind body = BodyKind::none;
  Handler handler;
  SocketOpener socket;  // set: the path opens a WebSocket
};

class Router {
 public:
  void route(const std::string& method, const std::string& path, BodyKind body, Handler handler);
  // A handler for every other path under `method` (the page's files).
  void fallback(const std::string& method, Handler handler);
  void socket(const std::string& path, SocketOpener opener);

  // The route for a request; HttpError 404 for a path no route has, 405
  // for a path routed under other methods only.
  const Route& find(const std::string& method, const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

// Whether a method changes the server's state, and so must come with the
// page's own Origin when it comes with one.
bool changesState(const std::string& method);

}  // namespace nqp::server
