// A pass of a progressive refinement as it goes out on a WebSocket: one
// binary message, a header of 24 bytes, little-endian (the revision, 8
// bytes; the pass number, the samples per pixel so far and the target
// count, 4 bytes each; the rays per second in millions, a 32-bit float),
// and the picture's bytes after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nqp::server {

constexpr std::size_t kPassHeaderBytes = 24;

struct PassHeader {
  std::uint64_t revision = 0;
  std::uint32_t pass = 0;
  std::uint32_t samples = 0;
  std::uint32_t target = 0;
  float megaRaysPerSecond = 0.0F;
};

std::string passFrame(const PassHeader& header, std::string_view picture);
// The header of a frame, or none when it is shorter than one.
std::optional<PassHeader> passHeaderOf(std::string_view frame);

}  // namespace nqp::server
