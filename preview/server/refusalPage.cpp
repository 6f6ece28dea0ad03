/*
 * Builds the HTML answer for a refused request. HttpConnection::refuse asks opensAPage about the
 * header first, then sends either this page or the JSON error; both carry the same status.
 */
#include "preview/server/refusalPage.h"

#include <string>

namespace nqp::server {

namespace http = boost::beast::http;

namespace {

// Works in one pass over the input, so the '&' of an entity it has just written is not escaped
// again: "a<b" becomes "a&lt;b".
std::string escaped(const std::string& text) {
  std::string html;
  for (const char c : text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      default:
        html += c;
    }
  }
  return html;
}

}  // namespace

bool opensAPage(const RequestHeader& header) {
  return header.method() == http::verb::get &&
         header[http::field::accept].find("text/html") != std::string_view::npos;
}

Response refusalPage(const HttpError& error) {
  const std::string status = std::to_string(error.status());
  std::string body = "<!DOCTYPE html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n<title>" +
                     status + " · nqpreview</title>\n<h1>" + status + ": " + escaped(error.what()) +
                     "</h1>\n";
  // Compares the whole message: rewording it where it is thrown drops this hint.
  if (error.status() == 403 && std::string(error.what()) == "missing or wrong token") {
    body +=
        "<p>This address's token is wrong or has expired: a server started again from its "
        "scene file draws a new one. Open the address nqpreview printed when it started "
        "(<code>http://…/?token=…</code>).</p>\n";
  }
  return {error.status(), "text/html; charset=utf-8", std::move(body), {}};
}

}  // namespace nqp::server
