// The live page's API and files as routes of the transport: each request
// mapped onto a call of the session, and the session's faults onto statuses
// at one place (liveError). nqpreview --serve runs them on a Server; the
// fuzz target runs them without sockets.
#pragma once

#include <exception>
#include <string>

#include "preview/live/session.h"
#include "preview/serve/pageSockets.h"
#include "preview/serve/passPublisher.h"
#include "preview/server/response.h"
#include "preview/server/router.h"

namespace nqp::serve {

struct LiveSite {
  live::Session& session;
  PassPublisher& passes;
  PageSockets& sockets;  // told of each accepted edit
  int port;              // names the token's cookie, nq_token_PORT
  std::string token;     // what the cookie holds
};

// GET /api/info, /api/document, /api/render (the long poll), /api/swatch,
// /api/facing, /api/ramp, /api/status; PUT /api/document; POST /api/parse;
// the socket /api/socket (what it is sent and takes: pageSockets.h); every
// other GET a file of the page's, or 404.
server::Router liveRoutes(const LiveSite& site);

// StaleEdit is 409 with the current document; Unavailable is 503 (ask
// again); RequestError and TextError (with its line and column),
// decl::Error, malformed JSON and other refused input are 400; the
// transport's own refusals keep their statuses; anything else is 500.
server::Response liveError(std::exception_ptr error);

}  // namespace nqp::serve
