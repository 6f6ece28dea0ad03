// A route's way to answer on the WebSocket a message came from, from any
// thread; dropped once the socket has closed.
#pragma once

#include <memory>

#include "preview/server/boundedJson.h"

namespace nqp::server {

class WebSocketConnection;

class SocketReply {
 public:
  explicit SocketReply(std::weak_ptr<WebSocketConnection> socket) : socket_(std::move(socket)) {}
  // One text message, the JSON on one line.
  void send(const Json& message) const;

 private:
  std::weak_ptr<WebSocketConnection> socket_;
};

}  // namespace nqp::server
