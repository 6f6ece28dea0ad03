/*
 * Decides from a request's header whether it may be answered. localAccess() builds the hosts and
 * the cookie name that the checks compare against. accessRefusal() tests the number of Hosts, then
 * the Host, then the token, and returns the first failure. originRefusal() compares the Origin
 * with the Host the request itself names, so it means something only after accessRefusal() has
 * accepted that Host.
 */
#include "preview/server/accessPolicy.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

#include "preview/server/requestTarget.h"

namespace nqp::server {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// One right token in any of the three places is enough, even beside a wrong one elsewhere. The
// field's name is matched in any case, the token exactly.
bool presentsToken(const AccessPolicy& policy, const RequestHeader& header) {
  const auto inQuery = [&](const std::pair<std::string, std::string>& parameter) {
    return parameter.first == "token" && sameSecret(parameter.second, policy.token);
  };
  const auto inField = [&](const auto& field) {
    if (field.name() == http::field::cookie) {
      return sameSecret(cookieValue(field.value(), policy.cookieName), policy.token);
    }
    return beast::iequals(field.name_string(), "X-NQ-Token") &&
           sameSecret(field.value(), policy.token);
  };
  const auto query = queryOf(header.target());
  return std::any_of(query.begin(), query.end(), inQuery) ||
         std::any_of(header.begin(), header.end(), inField);
}

}  // namespace

std::string hostForUrl(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

AccessPolicy localAccess(const std::string& address, int port, const std::string& token) {
  const std::string suffix = ":" + std::to_string(port);
  AccessPolicy policy;
  for (const std::string& name :
       {std::string("127.0.0.1"), std::string("localhost"), hostForUrl(address)}) {
    if (std::find(policy.hosts.begin(), policy.hosts.end(), name + suffix) == policy.hosts.end()) {
      policy.hosts.push_back(name + suffix);
    }
  }
  policy.token = token;
  policy.cookieName = "nq_token_" + std::to_string(port);
  return policy;
}

std::string_view servedHost(const AccessPolicy& policy, const RequestHeader& header) {
  // Several Hosts give "" just as an unknown one does, which is why accessRefusal() counts them
  // itself to tell 400 from 421. The view returned points into the header and lasts no longer than
  // it.
  if (header.count(http::field::host) != 1) return {};
  const std::string_view host = header[http::field::host];
  const bool served =
      std::any_of(policy.hosts.begin(), policy.hosts.end(),
                  [&](const std::string& name) { return beast::iequals(host, name); });
  return served ? host : std::string_view();
}

std::optional<HttpError> accessRefusal(const AccessPolicy& policy, const RequestHeader& header) {
  if (header.count(http::field::host) != 1) {
    return HttpError(400, "a request names exactly one Host");
  }
  if (servedHost(policy, header).empty()) return HttpError(421, "unexpected Host header");
  if (!presentsToken(policy, header)) return HttpError(403, "missing or wrong token");
  return std::nullopt;
}

std::optional<HttpError> originRefusal(const RequestHeader& header) {
  const std::size_t origins = header.count(http::field::origin);
  if (origins == 0) return std::nullopt;
  const std::string own = "http://" + std::string(header[http::field::host]);
  if (origins > 1 || !beast::iequals(header[http::field::origin], own)) {
    return HttpError(403, "the request comes from another page's origin");
  }
  return std::nullopt;
}

bool sameSecret(std::string_view presented, std::string_view secret) {
  // Also keeps presented[i] in range below. From there the loop visits every byte and gathers the
  // differences, with no early exit at the first.
  if (presented.size() != secret.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(secret[i]);
  }
  return difference == 0;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(start, end - start);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string_view::npos ? std::string_view() : pair.substr(first);
    // The '=' must follow the name at once: looking for nq_token_80 in "nq_token_8080=x" finds '8'
    // there and goes on. The first match wins, its value returned as written.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

}  // namespace nqp::server
