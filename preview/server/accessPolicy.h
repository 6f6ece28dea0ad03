// Who may be answered, decided from a request's header alone, before any of
// its body is read: the Host it names (against DNS rebinding: a page of
// another site that has its name point here still names its own host), the
// run's token, and, for what changes state, the Origin of the page.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/server/httpError.h"

namespace nqp::server {

using RequestHeader = boost::beast::http::request_header<>;

struct AccessPolicy {
  // Host values answered, port included ("127.0.0.1:8765"), in any case.
  std::vector<std::string> hosts;
  std::string token;
  // The cookie that holds the token, named by port so that two servers on
  // one machine keep their own.
  std::string cookieName;
};

// The policy of a server on `address` port `port`: 127.0.0.1, localhost
// and the address itself, and the cookie nq_token_PORT.
AccessPolicy localAccess(const std::string& address, int port, const std::string& token);

// `address` as a URL names it: an IPv6 address in brackets.
std::string hostForUrl(const std::string& address);

// The request's one Host when it is one of the policy's, in any letter
// case (host names are case-insensitive); else "".
std::string_view servedHost(const AccessPolicy& policy, const RequestHeader& header);

// Exactly one Host, one of the policy's: 400 for none or several, 421 for
// another; then the token in the query (token=), the header X-NQ-Token or
// the cookie: 403. Empty when the request may go on.
std::optional<HttpError> accessRefusal(const AccessPolicy& policy, const RequestHeader& header);

// An Origin, when the request carries one, must be the page's own: the
// origin of http:// and the Host it names. 403 otherwise.
std::optional<HttpError> originRefusal(const RequestHeader& header);

// Equal, in a time that does not depend on where they differ.
bool sameSecret(std::string_view presented, std::string_view secret);

// A cookie's value in a Cookie header, or "".
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace nqp::server
