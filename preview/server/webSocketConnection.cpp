/*
 * Runs one WebSocket from handshake to close, and answers for SocketReply. start leads to
 * onAccept, which begins two independent chains: readMessage, onRead and received repeat for each
 * incoming message, while writeNext and onWrite repeat as long as something waits to go out.
 * sendPass, sendText and close only post work to the socket's executor, so the queues and flags
 * are touched there and need no mutex. Each pending operation holds a shared pointer to the
 * connection; once end has closed the socket they fail, let go, and the connection is destroyed.
 */
#include "preview/server/webSocketConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <cstdint>
#include <optional>
#include <utility>

#include "preview/server/passFrame.h"
#include "preview/server/securityHeaders.h"

namespace nqp::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

void SocketReply::send(const Json& message) const {
  std::string text = dumped(message);
  // The weak pointer is locked only here, so a reply that a handler keeps does not keep the
  // connection alive, and a message for one that is gone is dropped.
  context_->lifeline.whileOpen([&] {
    if (const std::shared_ptr<WebSocketConnection> socket = socket_.lock()) {
      socket->sendText(std::move(text));
    }
  });
}

void SocketReply::sendPass(std::shared_ptr<const std::string> frame) const {
  context_->lifeline.whileOpen([&] {
    if (const std::shared_ptr<WebSocketConnection> socket = socket_.lock()) {
      socket->sendPass(std::move(frame));
    }
  });
}

WebSocketConnection::WebSocketConnection(beast::tcp_stream stream,
                                         std::shared_ptr<ServerContext> context,
                                         std::shared_ptr<const SocketHandlers> handlers)
    : socket_(std::move(stream)), context_(std::move(context)), handlers_(std::move(handlers)) {}

// Leaves by raw pointer, since shared_from_this no longer works in a destructor. leave is harmless
// for a socket whose handshake failed and which never joined the hub.
WebSocketConnection::~WebSocketConnection() {
  context_->sockets.leave(this);
  context_->connections.leave(this);
}

void WebSocketConnection::start(RequestMessage upgrade) {
  const ServerLimits& limits = context_->site.limits();
  // Kept as a member because onAccept builds the opened handler's Request from it after the
  // handshake.
  upgrade_ = std::move(upgrade);
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits.writeDeadline;
  // A client that answers no ping within the idle timeout is gone.
  timeout.idle_timeout = limits.idleTimeout;
  // Without pings a client that is merely quiet would be closed as well; its answer to a ping
  // counts as activity.
  timeout.keep_alive_pings = true;
  socket_.set_option(timeout);
  socket_.read_message_max(limits.messageBytes);
  // Copied into a string because the decorator runs later, while servedHost returns a view into
  // the header.
  const std::string host(context_->site.servedHost(upgrade_.base()));
  socket_.set_option(websocket::stream_base::decorator(
      [host](websocket::response_type& response) { addSecurityHeaders(response.base(), host); }));
  socket_.async_accept(upgrade_, [self = shared_from_this()](const beast::error_code& error) {
    self->onAccept(error);
  });
}

void WebSocketConnection::onAccept(const beast::error_code& error) {
  if (error) return end();
  // Set before joining the hub: writeNext sends nothing while open_ is false, so nothing can go
  // out ahead of the handshake's answer.
  open_ = true;
  context_->sockets.join(shared_from_this());
  if (handlers_->opened) {
    try {
      handlers_->opened(context_->site.request(upgrade_, Route{}),
                        SocketReply(weak_from_this(), context_));
    } catch (...) {
      // A handler that throws does not cost the client its connection: the translated error goes
      // out as a text message and reading starts as usual.
      sendText(context_->site.translator()(std::current_exception()).body);
    }
  }
  readMessage();
  writeNext();
}

void WebSocketConnection::readMessage() {
  socket_.async_read(buffer_, [self = shared_from_this()](const beast::error_code& error,
                                                          std::size_t) { self->onRead(error); });
}

void WebSocketConnection::onRead(const beast::error_code& error) {
  if (error) return end();
  if (!socket_.got_text()) {
    // Passes go one way; a client has nothing binary to say.
    socket_.async_close(websocket::close_code::unknown_data,
                        [self = shared_from_this()](const beast::error_code&) { self->end(); });
    return;
  }
  const std::string text = beast::buffers_to_string(buffer_.data());
  // async_read appends to the buffer, so without this the next message would arrive joined to this
  // one.
  buffer_.consume(buffer_.size());
  received(text);
  readMessage();
}

void WebSocketConnection::received(const std::string& text) {
  try {
    const Json message = boundedJson(text, context_->site.limits().jsonDepth);
    if (message.is_object() && message.contains("taken")) {
      // The first such message switches pacing on for the rest of the connection. Only the
      // presence of "taken" is looked at, not its value.
      paced_ = true;
      passUntaken_ = false;
      const Json& before = message.value("before", Json(0));
      // Anything but an unsigned number counts as 0, which holds nothing back. With "before": 7 a
      // waiting pass of revision 6 stays and one of revision 7 may go.
      heldBefore_ = before.is_number_unsigned() ? before.get<std::uint64_t>() : 0;
      writeNext();
      return;
    }
    if (handlers_->received) handlers_->received(message, SocketReply(weak_from_this(), context_));
  } catch (...) {
    sendText(context_->site.translator()(std::current_exception()).body);
  }
}

void WebSocketConnection::sendPass(std::shared_ptr<const std::string> frame) {
  context_->lifeline.post(socket_.get_executor(),
                          [self = shared_from_this(), frame = std::move(frame)]() mutable {
                            // There is one slot, not a queue: if passes 4 and 5 come while 3 is
                            // being written, 5 takes the place of 4, which is never sent.
                            self->waitingPass_ = std::move(frame);
                            self->writeNext();
                          });
}

void WebSocketConnection::sendText(std::string text) {
  context_->lifeline.post(
      socket_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        // The text being written has left the queue and does not count. With a limit of 16, a text
        // that finds 16 waiting ends the connection.
        if (self->waitingTexts_.size() >= self->context_->site.limits().queuedMessages) {
          return self->end();
        }
        self->waitingTexts_.push_back(std::move(text));
        self->writeNext();
      });
}

// A frame whose header cannot be read is not held, so it goes out like any other.
bool WebSocketConnection::held(const std::string& frame) const {
  const std::optional<PassHeader> header = passHeaderOf(frame);
  return header && header->revision < heldBefore_;
}

void WebSocketConnection::writeNext() {
  // The stream allows one write at a time; onWrite calls back here for the next.
  if (!open_ || writing_) return;
  const auto done = [self = shared_from_this()](const beast::error_code& error, std::size_t) {
    self->onWrite(error);
  };
  // Texts go ahead of a waiting pass, and pacing does not delay them.
  if (!waitingTexts_.empty()) {
    writingText_ = std::move(waitingTexts_.front());
    waitingTexts_.pop_front();
    writing_ = true;
    socket_.text(true);
    socket_.async_write(boost::asio::buffer(writingText_), done);
  } else if (waitingPass_ && !(paced_ && (passUntaken_ || held(*waitingPass_)))) {
    writingPass_ = std::move(waitingPass_);
    writing_ = true;
    // Set for unpaced clients too, where it has no effect until a "taken" message turns pacing on
    // and clears it.
    passUntaken_ = true;
    socket_.binary(true);
    socket_.async_write(boost::asio::buffer(*writingPass_), done);
  }
}

void WebSocketConnection::onWrite(const beast::error_code& error) {
  writing_ = false;
  writingPass_.reset();
  if (error) return end();
  writeNext();
}

void WebSocketConnection::close() {
  context_->lifeline.post(socket_.get_executor(), [self = shared_from_this()] { self->end(); });
}

// May run more than once, as each pending operation that fails calls it. The text and pass being
// written are left alone, because the write may still be reading them.
void WebSocketConnection::end() {
  open_ = false;
  waitingPass_.reset();
  waitingTexts_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(socket_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                     ignored);
  beast::get_lowest_layer(socket_).socket().close(ignored);
}

}  // namespace nqp::server
