// A pass of a progressive refinement as it goes out on a WebSocket: one
// binary message, a header of 36 bytes, little-endian (the revision, 8
// bytes; the pass number, the samples per pixel so far and the target
// count, 4 bytes each; the rays per second in millions, a 32-bit float;
// the picture's width and height, and its flags, bit 0 for a coarse pass
// drawn scaled up, 4 bytes each), and the picture after it: 8-bit RGBA
// pixels, rows from the top, which a page puts in a canvas as they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nqp::serve {

constexpr std::size_t kPassHeaderBytes = 36;

struct PassHeader {
  std::uint64_t revision = 0;
  std::uint32_t pass = 0;
  std::uint32_t samples = 0;
  std::uint32_t target = 0;
  float megaRaysPerSecond = 0.0F;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool coarse = false;
};

std::string passFrame(const PassHeader& header, std::string_view picture);
// The header of a frame, or none when it is shorter than one.
std::optional<PassHeader> passHeaderOf(std::string_view frame);

}  // namespace nqp::serve
