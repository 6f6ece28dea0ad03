// One HTTP connection, run asynchronously on its own strand: it holds no
// thread while it waits for a request, while a request trickles in, or
// while a route's answer is deferred.
//
//   idle   waiting up to the idle timeout for a request's first byte; the
//          table may close it to make room
//   read   the header, checked as soon as it is in (a connection whose
//          request presented the token is trusted from then on, and no
//          longer closed to make room while it is busy), then the body, all
//          within the request deadline from the first byte
//   answer the route's handler; its answer may come later from any thread
//          (one of the deferred answers, whose oldest are let go with 503),
//          and comes at the latest after the longest deferral (503)
//   write  within the write deadline and the budget of answers going out
//          (503 beyond it); then idle again when kept alive
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "preview/server/serverContext.h"

namespace nqp::server {

class HttpConnection : public Closable, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerContext> context);
  ~HttpConnection() override;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void start();
  void close() override;

 private:
  void awaitRequest();
  void onFirstBytes(const boost::beast::error_code& error, std::size_t bytes);
  void readHeader();
  void onHeader(const boost::beast::error_code& error);
  void sendContinue();
  void readBody();
  void onBody(const boost::beast::error_code& error);
  void openSocket();
  void answer();
  Responder responder();
  void deliver(std::uint64_t exchange, Response response);
  void schedule(std::uint64_t exchange, std::chrono::milliseconds wait, std::function<void()> fire);
  void refuse(const HttpError& error);
  void write(bool keepAlive, Response response);
  void onWrite(bool keepAlive, const boost::beast::error_code& error);
  // Sends nothing more and reads what the client still sends for a moment,
  // so that a refusal sent before the body was read reaches the client
  // instead of being lost to a reset.
  void linger();
  void drain(std::size_t drained);
  void shutDown();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ServerContext> context_;
  std::optional<RequestParser> parser_;
  const Route* route_ = nullptr;
  // Counts the requests answered, so that a late answer to an earlier one
  // is dropped.
  std::uint64_t exchange_ = 0;
  bool answered_ = true;
  // The timers of the request being answered, cancelled with its answer.
  std::vector<std::shared_ptr<boost::asio::steady_timer>> timers_;
  ResponseMessage outgoing_;
  std::optional<AnswerBudget::Hold> outgoingHold_;
  boost::beast::http::response<boost::beast::http::empty_body> interim_{
      boost::beast::http::status::continue_, 11};
  std::array<char, 4096> drain_{};
  bool closed_ = false;
};

}  // namespace nqp::server
