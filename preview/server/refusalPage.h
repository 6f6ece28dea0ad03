// A refusal as a person's browser shows it: a request made by opening an
// address (a GET that accepts text/html) is answered with a plain page
// saying why, rather than the one line of JSON that scripts and the page's
// own requests read.
#pragma once

#include "preview/server/accessPolicy.h"
#include "preview/server/httpError.h"
#include "preview/server/response.h"

namespace nqp::server {

// Whether the request is a browser opening an address.
bool opensAPage(const RequestHeader& header);

// The refusal as a page: its status, its message and, for a missing or
// wrong token, how to find the address that carries the right one.
Response refusalPage(const HttpError& error);

}  // namespace nqp::server
