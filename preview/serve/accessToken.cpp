/*
 * Draws 16 bytes from the kernel's random source and spells them as lowercase hexadecimal text.
 */
#include "preview/serve/accessToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace nqp::serve {

std::string newAccessToken() {
  std::array<std::uint8_t, 16> bits{};
  std::size_t filled = 0;
  while (filled < bits.size()) {
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what is filled.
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
    // High half first: the byte 0xa3 becomes "a3".
    token += kDigits[byte >> 4u];
    token += kDigits[byte & 15u];
  }
  return token;
}

}  // namespace nqp::serve
