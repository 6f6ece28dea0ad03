// A small synchronous HTTP/1.1 client for the tests and benchmarks of the
// live server: one connection per request, the answer read whole (Beast's
// parser), no answer (nullopt) when the connection fails or closes first.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nqp::testing {

// Header fields as sent or received, in order.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;
  Headers headers;
  std::string body;

  // The first field of that name (any case), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

using Result = std::optional<Answer>;

class HttpClient {
 public:
  HttpClient(std::string host, int port);

  // Sent with every request; a field given to a request replaces one of
  // these of the same name. Host is host:port unless a request names one.
  void setDefaultHeaders(Headers headers) { defaults_ = std::move(headers); }
  void setReadTimeout(std::chrono::seconds timeout) { timeout_ = timeout; }

  Result get(const std::string& target, const Headers& headers = {}) const;
  Result put(const std::string& target, const std::string& body,
             const std::string& contentType) const;
  Result post(const std::string& target, const std::string& body,
              const std::string& contentType) const;
  Result send(const std::string& method, const std::string& target, const std::string& body,
              const Headers& headers) const;

 private:
  std::string host_;
  int port_;
  Headers defaults_;
  std::chrono::seconds timeout_{30};
};

}  // namespace nqp::testing
