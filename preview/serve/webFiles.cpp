/*
 * Chooses a Content-Type by comparing the end of a file's name, case included, with one known
 * extension after another.
 */
#include "preview/serve/webFiles.h"

namespace nqp::serve {

const char* contentType(std::string_view name) {
  const auto endsWith = [name](std::string_view extension) {
    return name.size() >= extension.size() &&
           name.substr(name.size() - extension.size()) == extension;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".json")) return "application/json";
  if (endsWith(".ico")) return "image/x-icon";
  // Names without an extension end here, and so do those in capitals, such as LOGO.PNG.
  return "application/octet-stream";
}

}  // namespace nqp::serve
