// A route's way to answer on the WebSocket a message came from, from any
// thread; dropped once the socket has closed.
#pragma once

#include <memory>
#include <string>

#include "preview/server/boundedJson.h"

namespace nqp::server {

class WebSocketConnection;
struct ServerContext;

class SocketReply {
 public:
  SocketReply(std::weak_ptr<WebSocketConnection> socket, std::shared_ptr<ServerContext> context)
      : socket_(std::move(socket)), context_(std::move(context)) {}
  // One text message, the JSON on one line.
  void send(const Json& message) const;
  // One pass frame (passFrame.h), as a broadcast sends it: it replaces a
  // pass of the socket's that has not begun to go out.
  void sendPass(std::shared_ptr<const std::string> frame) const;

 private:
  std::weak_ptr<WebSocketConnection> socket_;
  std::shared_ptr<ServerContext> context_;
};

}  // namespace nqp::server
