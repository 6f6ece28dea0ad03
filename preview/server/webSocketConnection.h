// One WebSocket, opened on a socket route once its handshake has passed
// the same checks as any request (Host, token, the page's own Origin). It
// takes text messages (JSON, depth-bounded) for the route's feed, and
// sends what the feed gives it when it asks, one message at a time: the
// feed decides what waits, so nothing queues here but the replies to the
// client's own faulty messages, and while those are many it reads no more.
// It is closed only for its own fault (a message too large or binary, no
// answer to a ping, a message not taken within the write deadline) or when
// newer sockets push it out of the server's bound, with a close frame
// wherever one can still reach the client.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

#include "preview/server/serverContext.h"
#include "preview/server/socketFeed.h"

namespace nqp::server {

class WebSocketConnection : public Closable,
                            public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(boost::beast::tcp_stream stream, std::shared_ptr<ServerContext> context,
                      SocketOpener opener);
  ~WebSocketConnection() override;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // On the connection's strand, with the handshake request.
  void start(RequestMessage upgrade);
  // From any thread: the feed may have a message to send.
  void wake();
  // From any thread: closes the socket with a close frame, as the oldest of
  // more than the server's bound.
  void close() override;

 private:
  void onAccept(const boost::beast::error_code& error);
  void readMessage();
  void onRead(const boost::beast::error_code& error);
  void received(const std::string& text);
  void writeNext();
  void onWrite(const boost::beast::error_code& error);
  // Sends the close frame, and cuts the connection if the frame cannot go
  // out within the write deadline.
  void closeWith(const boost::beast::websocket::close_reason& reason);
  void end();

  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ServerContext> context_;
  SocketOpener opener_;
  std::shared_ptr<SocketFeed> feed_;
  RequestMessage upgrade_;
  // The write's deadline, then the close's.
  boost::asio::steady_timer deadline_;
  bool open_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  // Replies to the client's messages (their errors), sent before the feed's.
  std::deque<SocketMessage> replies_;
  // What is being written, held until the write is done.
  SocketMessage outgoing_;
};

}  // namespace nqp::server
