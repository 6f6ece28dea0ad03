/*
 * Runs one WebSocket as two chains of asynchronous steps: readMessage() and onRead() pass client
 * messages to the feed, while writeNext() and onWrite() send queued replies first and then
 * whatever the feed offers. Both chains and the timer work on the connection's strand, which is
 * what guards the flags and the reply queue; wake() and close() come from other threads and only
 * post to it. Each pending operation holds a shared pointer to the connection, so it lives until
 * the last handler has run. closeWith() is the orderly way out and end() the abrupt one, where
 * every path finishes.
 */
#include "preview/server/webSocketConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <utility>

#include "preview/server/securityHeaders.h"

namespace nqp::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

void SocketWaker::wake() const {
  if (!context_) return;
  context_->lifeline.whileOpen([&] {
    // The weak pointer is locked only inside whileOpen(), and the call posts through the same
    // lifeline again.
    if (const std::shared_ptr<WebSocketConnection> socket = socket_.lock()) socket->wake();
  });
}

WebSocketConnection::WebSocketConnection(beast::tcp_stream stream,
                                         std::shared_ptr<ServerContext> context,
                                         SocketOpener opener)
    : socket_(std::move(stream)),
      context_(std::move(context)),
      opener_(std::move(opener)),
      deadline_(socket_.get_executor()) {}

// The connection keeps its place in the connection table until here, after its last handler; it
// has usually left the socket roster already.
WebSocketConnection::~WebSocketConnection() {
  context_->sockets.leave(this);
  context_->connections.leave(this);
}

void WebSocketConnection::start(RequestMessage upgrade) {
  const ServerLimits& limits = context_->site.limits();
  upgrade_ = std::move(upgrade);
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits.writeDeadline;
  // A client that answers no ping within the idle timeout is gone.
  timeout.idle_timeout = limits.idleTimeout;
  // Pings let a client that is merely quiet stay: its pong counts as activity, so only a silent
  // peer reaches the idle timeout.
  timeout.keep_alive_pings = true;
  socket_.set_option(timeout);
  // A larger message fails the read, and onRead() then ends the connection.
  socket_.read_message_max(limits.messageBytes);
  const std::string host(context_->site.servedHost(upgrade_.base()));
  // The decorator runs during the handshake, so it must be set before async_accept() and carries
  // its own copy of the host.
  socket_.set_option(websocket::stream_base::decorator(
      [host](websocket::response_type& response) { addSecurityHeaders(response.base(), host); }));
  socket_.async_accept(upgrade_, [self = shared_from_this()](const beast::error_code& error) {
    self->onAccept(error);
  });
}

void WebSocketConnection::onAccept(const beast::error_code& error) {
  if (error) return end();
  open_ = true;
  // The oldest socket beyond the bound is closed for this one.
  context_->sockets.join(this, [weak = weak_from_this()] {
    if (const std::shared_ptr<WebSocketConnection> oldest = weak.lock()) oldest->close();
  });
  try {
    // The opener may already use the waker: wake() only posts, so the resulting writeNext() runs
    // after feed_ is set.
    feed_ =
        opener_(context_->site.request(upgrade_, Route{}), SocketWaker(weak_from_this(), context_));
  } catch (const std::exception& e) {
    // A close frame's reason holds 123 bytes.
    return closeWith(
        {websocket::close_code::internal_error, std::string_view(e.what()).substr(0, 123)});
  }
  readMessage();
  // Asks the feed at once, for a first message that no wake announces.
  writeNext();
}

void WebSocketConnection::readMessage() {
  reading_ = true;
  socket_.async_read(buffer_, [self = shared_from_this()](const beast::error_code& error,
                                                          std::size_t) { self->onRead(error); });
}

void WebSocketConnection::onRead(const beast::error_code& error) {
  reading_ = false;
  if (error) return end();
  if (!socket_.got_text()) {
    // The client has nothing binary to say.
    return closeWith({websocket::close_code::unknown_data, "this socket takes text only"});
  }
  // The text is copied out before the buffer is emptied, and emptied because the next read would
  // append to what is left.
  const std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  received(text);
  // A client that does not take the replies to its messages is not read
  // from until it does.
  if (replies_.size() < context_->site.limits().queuedReplies) readMessage();
  writeNext();
}

void WebSocketConnection::received(const std::string& text) {
  try {
    const Json message = boundedJson(text, context_->site.limits().jsonDepth);
    // A null feed is allowed: the message is still parsed, so its errors are answered, but goes
    // nowhere.
    if (feed_) feed_->received(message);
  } catch (...) {
    const Response refusal = context_->site.translator()(std::current_exception());
    // Only queued here; the writeNext() at the end of onRead() sends it. The text is copied
    // because the refusal is local.
    replies_.push_back({std::make_shared<const std::string>(refusal.body.view()), false});
  }
}

void WebSocketConnection::wake() {
  context_->lifeline.post(socket_.get_executor(),
                          [self = shared_from_this()] { self->writeNext(); });
}

void WebSocketConnection::writeNext() {
  // The stream allows one write at a time; a call that returns here is not lost, since onWrite()
  // calls again.
  if (!open_ || writing_ || closing_) return;
  std::optional<SocketMessage> message;
  if (!replies_.empty()) {
    message = std::move(replies_.front());
    replies_.pop_front();
  } else if (feed_) {
    message = feed_->next();
  }
  // With nothing to send the chain rests until a wake or a client message starts it again.
  if (!message || !message->bytes) return;
  writing_ = true;
  // async_write() only refers to the bytes, so this member must own them until onWrite().
  outgoing_ = std::move(*message);
  deadline_.expires_after(context_->site.limits().writeDeadline);
  deadline_.async_wait([self = shared_from_this()](const beast::error_code& error) {
    // A client that takes no message for this long is not reading: no
    // close frame can pass the one it has not taken.
    if (!error) self->end();
  });
  socket_.binary(outgoing_.binary);
  socket_.async_write(boost::asio::buffer(*outgoing_.bytes),
                      [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                        self->onWrite(error);
                      });
}

void WebSocketConnection::onWrite(const beast::error_code& error) {
  writing_ = false;
  outgoing_ = {};
  // Once closing, the timer belongs to the close; cancelling it would leave the close without a
  // deadline.
  if (!closing_) deadline_.cancel();
  if (error) return end();
  // Resumes reading that onRead() paused. With a bound of 16 and 16 replies waiting, this
  // completion does not read; writeNext() takes one, and the next completion finds 15 and reads.
  if (!reading_ && open_ && !closing_ && replies_.size() < context_->site.limits().queuedReplies) {
    readMessage();
  }
  writeNext();
}

void WebSocketConnection::close() {
  const std::size_t most = context_->site.limits().sockets;
  // Posted because the caller may be on another connection's strand, when a newer socket joins the
  // roster.
  context_->lifeline.post(socket_.get_executor(), [self = shared_from_this(), most] {
    self->closeWith({websocket::close_code::policy_error,
                     "more than " + std::to_string(most) + " sockets open: the oldest closes"});
  });
}

void WebSocketConnection::closeWith(const websocket::close_reason& reason) {
  if (!open_ || closing_) return;
  closing_ = true;
  // Leaves the roster now, so that a socket slow to close does not count against the bound
  // meanwhile.
  context_->sockets.leave(this);
  // Resetting the timer aborts a write's wait, whose handler then does nothing; the new deadline
  // covers both that write and the close frame.
  deadline_.expires_after(context_->site.limits().writeDeadline);
  deadline_.async_wait([self = shared_from_this()](const beast::error_code& error) {
    if (!error) self->end();
  });
  socket_.async_close(reason,
                      [self = shared_from_this()](const beast::error_code&) { self->end(); });
}

// May run several times, as the timer, a read, a write and the close can each lead here, so the
// steps tolerate repetition and socket errors are ignored. Closing the socket makes pending
// operations fail, and their handlers then release the connection.
void WebSocketConnection::end() {
  open_ = false;
  replies_.clear();
  deadline_.cancel();
  context_->sockets.leave(this);
  beast::error_code ignored;
  beast::get_lowest_layer(socket_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                     ignored);
  beast::get_lowest_layer(socket_).socket().close(ignored);
}

}  // namespace nqp::server
