/*
 * Takes one HTTP request from its parsed header to a finished answer without touching a socket. A
 * caller sets the bounds with limit(), passes the header to admit() before the body is read, then
 * gives the whole message and the admitted route to dispatch(), whose handler answers through the
 * responder; message() shapes that answer for the wire. Refusals travel as HttpError: thrown by
 * admit(), returned by readRefusal() and overBudget(), or caught in dispatch() and handed to the
 * responder. The methods are const and keep nothing between requests.
 */
#include "preview/server/site.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <utility>

#include "preview/server/requestTarget.h"
#include "preview/server/securityHeaders.h"

namespace nqp::server {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string kibibytes(std::size_t bytes) {
  return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB"
                           : std::to_string(bytes) + " bytes";
}

// Picks the largest unit that divides evenly, so that no limit is rounded: 1048576 gives "1 MiB",
// 65536 gives "64 KiB" and 1500 gives "1500 bytes".
std::string sizeName(std::size_t bytes) {
  const std::size_t mebibyte = std::size_t{1} << 20;
  return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : kibibytes(bytes);
}

// Judged from the header alone, as the body is still unread: a chunked body counts even if it
// proves empty, and only the exact length "0" counts as none.
bool hasBody(const RequestHeader& header) {
  return header.count(http::field::transfer_encoding) > 0 ||
         (header.count(http::field::content_length) > 0 &&
          header[http::field::content_length] != "0");
}

// The media type without its parameters, in lower case ("application/json").
std::string mediaType(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  // Through unsigned char because std::tolower is undefined for the negative values a plain char
  // may hold.
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

void checkBodyType(const Route& route, const RequestHeader& header) {
  if (route.body != BodyKind::json || !hasBody(header)) return;
  const std::size_t types = header.count(http::field::content_type);
  if (types == 0) return;
  // Several Content-Type fields are refused whatever they say, since indexing the header yields
  // only the first. "Application/JSON; charset=utf-8" passes.
  if (types > 1 || mediaType(header[http::field::content_type]) != "application/json") {
    throw HttpError(415, "the body must be JSON, sent as Content-Type: application/json");
  }
}

}  // namespace

Site::Site(Router router, AccessPolicy access, ServerLimits limits, ErrorTranslator translate)
    : router_(std::move(router)),
      access_(std::move(access)),
      limits_(limits),
      translate_(std::move(translate)) {}

void Site::limit(RequestParser& parser) const {
  parser.header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
  parser.body_limit(limits_.bodyBytes);
}

const Route& Site::admit(const RequestHeader& header) const {
  // Access comes before the route lookup, so that a client refused here cannot tell from the
  // answer which paths exist.
  if (std::optional<HttpError> refused = accessRefusal(access_, header)) throw *refused;
  const std::string method(header.method_string());
  const Route& route = router_.find(method, std::string(pathOf(header.target())));
  // A WebSocket handshake is a GET, so the route is asked as well as the method; the lookup must
  // therefore come first.
  if (changesState(method) || route.socket) {
    if (std::optional<HttpError> refused = originRefusal(header)) throw *refused;
  }
  if (route.socket && !beast::websocket::is_upgrade(header)) {
    throw HttpError(400, "this path opens a WebSocket");
  }
  checkBodyType(route, header);
  return route;
}

std::optional<HttpError> Site::readRefusal(const beast::error_code& error,
                                           const ServerLimits& limits) {
  // The two limits share the category of the parser's other faults, so they are tested first;
  // below, they would come out as a plain 400.
  if (error == http::error::header_limit) {
    return HttpError(431, "the request's header is larger than " + kibibytes(limits.headerBytes));
  }
  if (error == http::error::body_limit) {
    return HttpError(413, "the body is larger than " + sizeName(limits.bodyBytes));
  }
  // The parser's own faults; a stream that ends or times out is nobody's to hear.
  const beast::error_code parserFault = http::error::bad_line_ending;
  if (error.category() == parserFault.category() && error != http::error::end_of_stream &&
      error != http::error::partial_message && error != http::error::short_read) {
    return HttpError(400, "malformed HTTP request: " + error.message());
  }
  return std::nullopt;
}

HttpError Site::overBudget() const {
  return HttpError(503, "the server holds " + sizeName(limits_.answerBytes) +
                            " of answers that their clients have not taken yet: ask again later");
}

Request Site::request(const RequestMessage& message, const Route& route) const {
  Request request;
  request.method = std::string(message.method_string());
  request.path = std::string(pathOf(message.target()));
  // A name given again overwrites the earlier value, whereas the header fields below keep their
  // repeats, in order.
  for (auto& [name, value] : queryOf(message.target())) request.query[name] = std::move(value);
  for (const auto& field : message) {
    request.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = message.body();
  if (route.body == BodyKind::json) request.json = boundedJson(request.body, limits_.jsonDepth);
  return request;
}

void Site::dispatch(const Route& route, const RequestMessage& message,
                    const Responder& responder) const {
  try {
    // The request is built inside the try, so a malformed JSON body reaches the client the same
    // way as an error thrown by the handler.
    route.handler(request(message, route), responder);
  } catch (...) {
    responder.fail(std::current_exception());
  }
}

std::string_view Site::servedHost(const RequestHeader& header) const {
  // Qualified because the member hides the free function of the same name.
  return server::servedHost(access_, header);
}

ResponseMessage Site::message(Response response, const RequestHeader& request,
                              bool keepAlive) const {
  // A request line that did not parse has no version: answer as HTTP/1.1.
  const unsigned version = request.version() >= 10 ? request.version() : 11;
  ResponseMessage message(static_cast<http::status>(response.status), version);
  addSecurityHeaders(message.base(), servedHost(request));
  // insert() adds beside a field of the same name, so a route can send one several times; set()
  // below replaces, leaving a single Content-Type.
  for (const auto& [name, value] : response.fields) message.insert(name, value);
  if (!response.contentType.empty()) message.set(http::field::content_type, response.contentType);
  message.body() = std::move(response.body);
  message.keep_alive(keepAlive);
  // Derives the length fields from the body, so it has to follow the body's assignment.
  message.prepare_payload();
  return message;
}

}  // namespace nqp::server
