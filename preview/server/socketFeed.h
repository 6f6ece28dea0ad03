// What a socket route sends on one WebSocket and does with what comes in
// on it. The socket asks its feed for the next message only once it is
// free to write one, so that what waits is the route's to choose (the
// newest of each kind, say) and nothing queues in the transport; a client
// slow to read is sent less, never closed for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "preview/server/boundedJson.h"

namespace nqp::server {

class WebSocketConnection;
struct ServerContext;

// One message to send: text or binary, its bytes shared with the other
// sockets it goes to.
struct SocketMessage {
  std::shared_ptr<const std::string> bytes;
  bool binary = false;
};

class SocketFeed {
 public:
  virtual ~SocketFeed() = default;
  // On the socket's strand, when nothing is being written: the message to
  // write now, or none until the feed's waker is called.
  virtual std::optional<SocketMessage> next() = 0;
  // A text message from the client, parsed within the depth bound; what it
  // throws is answered on the socket as a refused request is.
  virtual void received(const Json& message) = 0;
};

// Tells a socket that its feed may have a message for it: from any thread,
// and nothing once the socket or the server has closed.
class SocketWaker {
 public:
  SocketWaker() = default;
  SocketWaker(std::weak_ptr<WebSocketConnection> socket, std::shared_ptr<ServerContext> context)
      : socket_(std::move(socket)), context_(std::move(context)) {}
  void wake() const;

 private:
  std::weak_ptr<WebSocketConnection> socket_;
  std::shared_ptr<ServerContext> context_;
};

}  // namespace nqp::server
