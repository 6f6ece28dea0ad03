#include "preview/server/httpConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <utility>

#include "preview/server/refusalPage.h"
#include "preview/server/webSocketConnection.h"

namespace nqp::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A refused client is read from for this long and this much at most
// before it is cut off.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kLingerBytes = std::size_t{1} << 20;
// The most a connection's buffer holds beyond the header limit: one read.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

}  // namespace

// buffer_ reads the limits through `context`, so it must be initialised before context_ moves from
// it.
HttpConnection::HttpConnection(net::ip::tcp::socket socket, std::shared_ptr<ServerContext> context)
    : stream_(std::move(socket)),
      buffer_(context->site.limits().headerBytes + kReadChunk),
      context_(std::move(context)) {}

HttpConnection::~HttpConnection() {
  context_->deferred.leave(this);
  context_->connections.leave(this);
}

void HttpConnection::start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
}

void HttpConnection::close() {
  context_->lifeline.post(stream_.get_executor(), [self = shared_from_this()] {
    self->closed_ = true;
    // A waiting timer holds the connection, so without this a closed one could live on until its
    // longest deferral ran out.
    for (const auto& timer : self->timers_) timer->cancel();
    self->stream_.cancel();
    self->shutDown();
  });
}

void HttpConnection::awaitRequest() {
  if (closed_) return;
  // A Beast parser reads one message only, so each request gets a fresh one.
  parser_.emplace();
  context_->site.limit(*parser_);
  route_ = nullptr;
  // A request sent behind the last one is already in the buffer.
  if (buffer_.size() > 0) {
    context_->connections.busy(this);
    readHeader();
    return;
  }
  context_->connections.idle(this);
  stream_.expires_after(context_->site.limits().idleTimeout);
  // The buffer is empty here, so a full chunk fits below its maximum; prepare() throws beyond
  // that.
  stream_.async_read_some(
      buffer_.prepare(kReadChunk),
      [self = shared_from_this()](const beast::error_code& error, std::size_t bytes) {
        self->onFirstBytes(error, bytes);
      });
}

void HttpConnection::onFirstBytes(const beast::error_code& error, std::size_t bytes) {
  // No request has begun, so an idle timeout or a client that leaves gets no answer.
  if (error) return shutDown();
  buffer_.commit(bytes);
  context_->connections.busy(this);
  readHeader();
}

void HttpConnection::readHeader() {
  stream_.expires_after(context_->site.limits().requestDeadline);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                            self->onHeader(error);
                          });
}

void HttpConnection::onHeader(const beast::error_code& error) {
  if (error) {
    if (const std::optional<HttpError> refusal =
            Site::readRefusal(error, context_->site.limits())) {
      return refuse(*refusal);
    }
    return shutDown();
  }
  try {
    route_ = &context_->site.admit(parser_->get().base());
  } catch (const HttpError& refusal) {
    return refuse(refusal);
  }
  context_->connections.trust(this);
  if (route_->socket) return openSocket();
  if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) return sendContinue();
  readBody();
}

void HttpConnection::sendContinue() {
  // A client that asks waits for this before it sends the body it may send.
  http::async_write(stream_, interim_,
                    [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                      if (error) return self->shutDown();
                      self->readBody();
                    });
}

void HttpConnection::readBody() {
  // The deadline set for the header runs on: it bounds the whole request.
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                     self->onBody(error);
                   });
}

void HttpConnection::onBody(const beast::error_code& error) {
  if (error) {
    if (const std::optional<HttpError> refusal =
            Site::readRefusal(error, context_->site.limits())) {
      return refuse(*refusal);
    }
    return shutDown();
  }
  answer();
}

void HttpConnection::openSocket() {
  stream_.expires_never();
  const auto socket =
      std::make_shared<WebSocketConnection>(std::move(stream_), context_, route_->socket);
  // False when the table evicted this connection meanwhile: the new socket is then dropped
  // unstarted, and the stream with it.
  if (context_->connections.replace(this, socket)) socket->start(parser_->release());
}

void HttpConnection::answer() {
  stream_.expires_never();
  ++exchange_;
  answered_ = false;
  const Responder responder = this->responder();
  // The first answer counts: this one goes out when the handler's does not
  // come in time.
  responder.answerAfter(context_->site.limits().longestDeferral,
                        errorResponse(503, "no answer came in time"));
  context_->site.dispatch(*route_, parser_->get(), responder);
  if (responder.answered()) return;
  // Deferred (a long poll): one of a bounded number, the oldest let go.
  context_->deferred.join(this, [responder, most = context_->site.limits().deferredAnswers] {
    responder.answer(errorResponse(503, "more than " + std::to_string(most) +
                                            " answers wait at once: this, the oldest, is let go"));
  });
}

Responder HttpConnection::responder() {
  // The responder may outlive the server: it holds neither the connection
  // nor its executor, only a way to reach them while the server runs.
  const std::weak_ptr<HttpConnection> weak = weak_from_this();
  const std::shared_ptr<ServerContext> context = context_;
  const std::uint64_t exchange = exchange_;
  Responder::Deliver deliver = [weak, context, exchange](Response response) {
    context->lifeline.whileOpen([&] {
      if (const std::shared_ptr<HttpConnection> self = weak.lock()) {
        // Posted even from the executor's own thread, so a route that answers at once does not
        // start the write inside dispatch().
        net::post(self->stream_.get_executor(),
                  [self, exchange, response = std::move(response)]() mutable {
                    self->deliver(exchange, std::move(response));
                  });
      }
    });
  };
  Responder::Schedule later = [weak, context, exchange](std::chrono::milliseconds wait,
                                                        std::function<void()> fire) {
    context->lifeline.whileOpen([&] {
      if (const std::shared_ptr<HttpConnection> self = weak.lock()) {
        net::post(self->stream_.get_executor(),
                  [self, exchange, wait, fire = std::move(fire)]() mutable {
                    self->schedule(exchange, wait, std::move(fire));
                  });
      }
    });
  };
  return Responder(std::move(deliver), std::move(later), context_->site.translator());
}

void HttpConnection::schedule(std::uint64_t exchange, std::chrono::milliseconds wait,
                              std::function<void()> fire) {
  if (exchange != exchange_ || answered_ || closed_) return;
  auto timer = std::make_shared<net::steady_timer>(stream_.get_executor(), wait);
  timers_.push_back(timer);
  // The handler keeps its timer alive, since deliver() may clear timers_ before the handler has
  // run. A cancelled wait reports an error and does not fire.
  timer->async_wait(
      [self = shared_from_this(), timer, fire = std::move(fire)](const beast::error_code& error) {
        if (!error) fire();
      });
}

void HttpConnection::deliver(std::uint64_t exchange, Response response) {
  if (exchange != exchange_ || answered_ || closed_) return;
  answered_ = true;
  context_->deferred.leave(this);
  for (const auto& timer : timers_) timer->cancel();
  timers_.clear();
  // The server's own 503s (an answer let go or none in time) end the
  // connection: its place goes to whoever comes next, judged anew.
  write(parser_->get().keep_alive() && response.status != 503, std::move(response));
}

void HttpConnection::refuse(const HttpError& error) {
  // The body, if any, is unread: the connection cannot carry another request.
  const RequestHeader& header = parser_->get().base();
  write(false, opensAPage(header) ? refusalPage(error) : errorResponse(error));
}

void HttpConnection::write(bool keepAlive, Response response) {
  std::optional<AnswerBudget::Hold> hold = context_->answers.hold(response.body);
  if (!hold) {
    response = errorResponse(context_->site.overBudget());
    hold = context_->answers.hold(response.body);
    keepAlive = false;
  }
  // Counted until the client has taken it, or the connection goes.
  outgoingHold_ = std::move(hold);
  outgoing_ = context_->site.message(std::move(response), parser_->get().base(), keepAlive);
  stream_.expires_after(context_->site.limits().writeDeadline);
  http::async_write(
      stream_, outgoing_,
      [self = shared_from_this(), keepAlive](const beast::error_code& error, std::size_t) {
        self->onWrite(keepAlive, error);
      });
}

void HttpConnection::onWrite(bool keepAlive, const beast::error_code& error) {
  outgoingHold_.reset();
  if (error) return shutDown();
  if (!keepAlive) return linger();
  awaitRequest();
}

void HttpConnection::linger() {
  context_->connections.closing(this);
  beast::error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLinger);
  drain(0);
}

void HttpConnection::drain(std::size_t drained) {
  // Checked between reads, so the total can pass the bound by at most one read.
  if (drained >= kLingerBytes) return shutDown();
  stream_.async_read_some(
      net::buffer(drain_),
      [self = shared_from_this(), drained](const beast::error_code& error, std::size_t bytes) {
        if (error) return self->shutDown();
        self->drain(drained + bytes);
      });
}

// Several paths may end here for one connection; on a socket already closed the calls only yield
// errors, which are dropped.
void HttpConnection::shutDown() {
  beast::error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

}  // namespace nqp::server
