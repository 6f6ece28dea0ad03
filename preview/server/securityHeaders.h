// The fields every answer carries, refusals and WebSocket handshakes too:
// the page may not be framed, sniffed, cached or leak its URL (which holds
// the token) as a referrer, loads nothing from anywhere but itself, and is
// loaded by no other origin's page.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <string_view>

namespace nqp::server {

// `host` is the request's checked Host, for the page's own WebSocket
// address; empty when the request named none that is served.
void addSecurityHeaders(boost::beast::http::fields& fields, std::string_view host);

}  // namespace nqp::server
