// A request as a route sees it: read whole, checked for Host, token and
// Origin, its body within the limit and, for a route that takes JSON,
// parsed within the depth bound.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/server/boundedJson.h"

namespace nqp::server {

// Its implicit move is noexcept, and so is nlohmann's, whose unmarked
// helpers clang-tidy cannot see do not throw.
struct Request {       // NOLINT(bugprone-exception-escape)
  std::string method;  // "GET", "PUT", ...
  std::string path;    // the target before '?', as sent
  // The query's parameters, percent-decoded; the last of a repeated name.
  std::map<std::string, std::string> query;
  // Every header field, names as sent, in order.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  Json json;  // the body, for a route that takes JSON; null otherwise

  // The query parameter `name`, or null.
  const std::string* parameter(const std::string& name) const;
  // The first header field of that name (any case), or "".
  std::string field(std::string_view name) const;
};

}  // namespace nqp::server
