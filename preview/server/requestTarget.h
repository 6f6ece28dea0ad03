// The parts of a request target ("/api/render?after=3.2&token=..."), read
// without any file system in mind: a path is only ever compared with routes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nqp::server {

// The target before '?', as sent.
std::string_view pathOf(std::string_view target);

// The query parameters in order, percent-decoded ('+' a space); a
// malformed escape stays as written.
std::vector<std::pair<std::string, std::string>> queryOf(std::string_view target);

}  // namespace nqp::server
