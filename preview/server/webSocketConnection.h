// One WebSocket, opened on a socket route once its handshake has passed
// the same checks as any request (Host, token, the page's own Origin). It
// takes text messages (JSON, depth-bounded) for the route's handlers and
// sends the passes the server broadcasts: a pass not yet begun is replaced
// by a newer one, so a slow client gets the latest pass, not a backlog.
// A client that tells of each pass it has taken (the text message
// {"taken": true, "before": R}) is sent the next only then, and none of a
// revision before R (the newest of those waits): a browser buffers what
// the socket brings and hands it over slowly, so that passes sent ahead of
// it, or of a revision an edit has replaced, would stand between a new
// revision's first pass and the page.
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
  // Whether the pass frame waits for the client to want its revision.
  bool held(const std::string& frame) const;
  void onWrite(const boost::beast::error_code& error);
  void end();

  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ServerContext> context_;
  std::shared_ptr<const SocketHandlers> handlers_;
  RequestMessage upgrade_;
  bool open_ = false;
  bool writing_ = false;
  bool paced_ = false;            // the client tells of each pass it has taken
  bool passUntaken_ = false;      // the last pass sent is not yet taken
  std::uint64_t heldBefore_ = 0;  // passes of older revisions wait
  std::shared_ptr<const std::string> waitingPass_;
  std::deque<std::string> waitingTexts_;
  // What is being written, held until the write is done.
  std::shared_ptr<const std::string> writingPass_;
  std::string writingText_;
};

}  // namespace nqp::server
