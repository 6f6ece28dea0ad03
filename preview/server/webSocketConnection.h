// One WebSocket, opened on a socket route once its handshake has passed
// the same checks as any request (Host, token, the page's own Origin). It
// takes text messages (JSON, depth-bounded) for the route's handlers and
// sends the passes the server broadcasts: a pass not yet begun is replaced
// by a newer one, so a slow client gets the latest pass, not a backlog.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

#include "preview/server/serverContext.h"
#include "preview/server/socketReply.h"

namespace nqp::server {

class WebSocketConnection : public Closable,
                            public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(boost::beast::tcp_stream stream, std::shared_ptr<ServerContext> context,
                      std::shared_ptr<const SocketHandlers> handlers);
  ~WebSocketConnection() override;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // On the connection's strand, with the handshake request.
  void start(RequestMessage upgrade);
  // From any thread.
  void sendPass(std::shared_ptr<const std::string> frame);
  void sendText(std::string text);
  void close() override;

 private:
  void onAccept(const boost::beast::error_code& error);
  void readMessage();
  void onRead(const boost::beast::error_code& error);
  void received(const std::string& text);
  void writeNext();
  void onWrite(const boost::beast::error_code& error);
  void end();

  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ServerContext> context_;
  std::shared_ptr<const SocketHandlers> handlers_;
  RequestMessage upgrade_;
  bool open_ = false;
  bool writing_ = false;
  std::shared_ptr<const std::string> waitingPass_;
  std::deque<std::string> waitingTexts_;
  // What is being written, held until the write is done.
  std::shared_ptr<const std::string> writingPass_;
  std::string writingText_;
};

}  // namespace nqp::server
