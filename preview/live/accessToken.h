// The secret of one run of the server: whoever presents it may use the
// server, so it is drawn from the system's random source and compared in
// constant time.
#pragma once

#include <string>
#include <string_view>

namespace nqp::live {

// 128 random bits as 32 hexadecimal digits; throws std::runtime_error when
// the system's random source fails.
std::string newAccessToken();

// Whether `presented` is `token`, in a time that depends on their lengths
// only, not on where they first differ.
bool sameToken(std::string_view presented, std::string_view token);

}  // namespace nqp::live
