/*
 * Fills the token from the kernel's random source and spells it in hexadecimal, and compares two
 * tokens byte by byte to the end.
 */
#include "preview/live/accessToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace nqp::live {

std::string newAccessToken() {
  std::array<std::uint8_t, 16> bits{};
  std::size_t filled = 0;
  // getrandom() may give fewer bytes than asked for, so the loop asks again for the rest; a signal
  // only repeats the call.
  while (filled < bits.size()) {
    const ssize_t got = getrandom(bits.data() + filled, bits.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot draw the access token from the system's random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bits) {
    token += kDigits[byte >> 4u];
    token += kDigits[byte & 15u];
  }
  return token;
}

bool sameToken(std::string_view presented, std::string_view token) {
  if (presented.size() != token.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // OR keeps a differing bit once it is set, so equal bytes after it cannot hide it.
    difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

}  // namespace nqp::live
