// A float's bits and back, for what compares or stores floats bit for bit
// (-0 is not 0, and a NaN is only the same NaN).
#pragma once

#include <cstdint>
#include <cstring>

namespace nqp {

inline std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

inline float floatOf(std::uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

inline bool sameBits(float a, float b) { return bitsOf(a) == bitsOf(b); }

}  // namespace nqp
