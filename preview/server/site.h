// What the server does with each request, apart from any socket: the
// parser's limits, the checks made as soon as the header is in, the route's
// handler with its errors translated, and the answer as it goes out. The
// connections run it over TCP; the fuzz target runs it over a buffer.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>

#include "preview/server/accessPolicy.h"
#include "preview/server/body.h"
#include "preview/server/responder.h"
#include "preview/server/router.h"
#include "preview/server/serverLimits.h"

namespace nqp::server {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;
// Its body written from where the route's answer holds it, never copied.
using ResponseMessage = boost::beast::http::response<SharedBody>;

class Site {
 public:
  Site(Router router, AccessPolicy access, ServerLimits limits = {},
       ErrorTranslator translate = translatedError);

  const ServerLimits& limits() const { return limits_; }
  const ErrorTranslator& translator() const { return translate_; }

  // Sets the header and body limits on a fresh parser.
  void limit(RequestParser& parser) const;
  // The route that will read the request's body and answer it; HttpError
  // for a request refused on its header alone (Host, token, path, method,
  // Origin, a body of the wrong type).
  const Route& admit(const RequestHeader& header) const;
  // What a client is told when its request could not be read: 431, 413,
  // 400; none when there is nobody to tell (closed, timed out).
  static std::optional<HttpError> readRefusal(const boost::beast::error_code& error,
                                              const ServerLimits& limits);
  // What a client is told when its answer would pass the budget of answers
  // going out: 503.
  HttpError overBudget() const;
  // The request whole, as the route sees it; HttpError 400 for a JSON body
  // that is malformed or too deep.
  Request request(const RequestMessage& message, const Route& route) const;
  // Runs the route's handler; what it throws is its answer.
  void dispatch(const Route& route, const RequestMessage& message,
                const Responder& responder) const;
  // The answer as it is written, with the security headers.
  ResponseMessage message(Response response, const RequestHeader& request, bool keepAlive) const;
  // The request's Host when it is one of those served, else "".
  std::string_view servedHost(const RequestHeader& header) const;

 private:
  Router router_;
  AccessPolicy access_;
  ServerLimits limits_;
  ErrorTranslator translate_;
};

}  // namespace nqp::server
