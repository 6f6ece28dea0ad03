// The secret of one run of the server: whoever presents it may use the
// server, so it is drawn from the system's random source (and compared in
// constant time, server::sameSecret).
#pragma once

#include <string>

namespace nqp::serve {

// 128 random bits as 32 hexadecimal digits; throws std::runtime_error when
// the system's random source fails.
std::string newAccessToken();

}  // namespace nqp::serve
