// A pass as it goes out on a WebSocket: one binary message, a header of
// twelve bytes (the revision, 8 bytes, then the pass number, 4 bytes, both
// little-endian) and the picture's bytes after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nqp::server {

constexpr std::size_t kPassHeaderBytes = 12;

struct PassHeader {
  std::uint64_t revision = 0;
  std::uint32_t pass = 0;
};

std::string passFrame(const PassHeader& header, std::string_view picture);
// The header of a frame, or none when it is shorter than one.
std::optional<PassHeader> passHeaderOf(std::string_view frame);

}  // namespace nqp::server
