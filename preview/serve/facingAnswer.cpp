/*
 * Encodes a set of facing ratios as an HTTP body and keeps the latest encoding, so that repeated
 * requests share one string.
 */
#include "preview/serve/facingAnswer.h"

#include <cstdint>

#include "preview/base/floatBits.h"

namespace nqp::serve {

namespace {

std::string facingBytes(const FacingRatios& facing) {
  std::string bytes;
  bytes.reserve(facing.ratios.size() * 4);
  for (const float ratio : facing.ratios) {
    const std::uint32_t bits = bitsOf(ratio);
    // Lowest byte first, whatever the host's order: 1.0 is 0x3F800000 and becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(bits >> shift));
  }
  return bytes;
}

}  // namespace

server::Response FacingAnswer::operator()(const std::shared_ptr<const FacingRatios>& facing) {
  std::shared_ptr<const std::string> bytes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Ratios since freed lock to null, so new ones at a reused address are encoded afresh.
    if (encodedFrom_.lock() != facing) {
      bytes_ = std::make_shared<const std::string>(facingBytes(*facing));
      encodedFrom_ = facing;
    }
    bytes = bytes_;
  }
  return {200,
          "application/octet-stream",
          std::move(bytes),
          {{"X-NQ-Width", std::to_string(facing->width)},
           {"X-NQ-Height", std::to_string(facing->height)}}};
}

}  // namespace nqp::serve
