#include "preview/server/securityHeaders.h"

#include <string>

namespace nqp::server {

namespace http = boost::beast::http;

void addSecurityHeaders(http::fields& fields, std::string_view host) {
  // The page shows its passes from blob: URLs and has a data: icon; it sets
  // styles only through the DOM, which style-src does not govern. Browsers
  // that do not count ws: as 'self' get the page's socket by name.
  std::string policy = "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'";
  if (!host.empty()) policy += " ws://" + std::string(host);
  policy += "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  fields.set("Content-Security-Policy", policy);
  fields.set(http::field::x_frame_options, "DENY");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("Referrer-Policy", "no-referrer");
  // SameSite cookies count every port of 127.0.0.1 as one site: without
  // this, a page served from another local port could load the images.
  fields.set("Cross-Origin-Resource-Policy", "same-origin");
  fields.set(http::field::cache_control, "no-store");
}

}  // namespace nqp::server
