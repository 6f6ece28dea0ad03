/*
 * Performs one blocking HTTP exchange per call and hands the answer back as plain strings. The
 * get, put and post methods only choose a method name and headers; send does the work, from
 * resolving the host to copying out the parsed response. Its context, stream and parser live
 * inside the call, so nothing carries over between requests except the client's settings.
 */
#include "httpClient.h"

#include <strings.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace nqp::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The sizes are compared first because strncasecmp looks at a.size() characters only: without that
// check "Host" would match "Hostname".
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Answers carry a picture of up to 4096 x 4096 pixels.
constexpr std::uint64_t kLargestAnswer = std::uint64_t{256} << 20;

}  // namespace

std::string Answer::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) return value;
  }
  return "";
}

// Tells a field sent with an empty value from a missing one; header() gives "" for both.
bool Answer::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& field) { return sameName(field.first, name); });
}

HttpClient::HttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

Result HttpClient::get(const std::string& target, const Headers& headers) const {
  return send("GET", target, "", headers);
}

Result HttpClient::put(const std::string& target, const std::string& body,
                       const std::string& contentType) const {
  return send("PUT", target, body, {{"Content-Type", contentType}});
}

Result HttpClient::post(const std::string& target, const std::string& body,
                        const std::string& contentType) const {
  return send("POST", target, body, {{"Content-Type", contentType}});
}

Result HttpClient::send(const std::string& method, const std::string& target,
                        const std::string& body, const Headers& headers) const {
  try {
    net::io_context context;
    beast::tcp_stream stream(context);
    stream.expires_after(timeout_);
    net::ip::tcp::resolver resolver(context);
    stream.connect(resolver.resolve(host_, std::to_string(port_)));

    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, host_ + ":" + std::to_string(port_));
    // The order decides precedence: set() drops an earlier field of the same name, so defaults
    // override Host and the request's own headers override both.
    for (const auto& [name, value] : defaults_) request.set(name, value);
    for (const auto& [name, value] : headers) request.set(name, value);
    // An empty PUT or POST still needs its Content-Length of 0. The body must be set before
    // prepare_payload(), which measures it.
    if (!body.empty() || method == "PUT" || method == "POST") {
      request.body() = body;
      request.prepare_payload();
    }
    request.keep_alive(false);
    http::write(stream, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    // Beast's default limit for a response body is far smaller; an answer above this one makes
    // read throw, which ends as nullopt.
    parser.body_limit(kLargestAnswer);
    http::read(stream, buffer, parser);
    const http::response<http::string_body>& response = parser.get();
    Answer answer;
    answer.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
      answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    answer.body = response.body();
    // The answer is already complete here, so a failed shutdown must not throw and turn it into
    // nullopt.
    beast::error_code ignored;
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    return answer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace nqp::testing
