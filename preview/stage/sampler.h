// The per-pixel random sequence: PCG32 (O'Neill, pcg-random.org), seeded from
// the pixel and the eye sample, so that every draw depends only on where it
// is made and never on which thread makes it or when.
#pragma once

#include <cstdint>

namespace nqp {

// splitmix64's finaliser: neighbouring inputs give unrelated outputs.
inline std::uint64_t mixBits(std::uint64_t z) {
  z = (z ^ (z >> 30u)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27u)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31u);
}

class Sampler {
 public:
  Sampler(std::uint32_t pixelX, std::uint32_t pixelY, std::uint32_t sampleIndex) {
    const std::uint64_t pixel = (std::uint64_t{pixelY} << 32) | pixelX;
    seed(mixBits(pixel ^ (std::uint64_t{sampleIndex} * 0x9e3779b97f4a7c15ull)), mixBits(pixel));
  }

  std::uint32_t nextUint() {
    ++draws_;
    const std::uint64_t old = state_;
    state_ = old * kMultiplier + increment_;
    const auto xorShifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rotation = static_cast<std::uint32_t>(old >> 59u);
    return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
  }

  // Uniform in [0, 1): the top 24 bits, so that every value is exact in a float.
  float nextFloat() { return static_cast<float>(nextUint() >> 8) * 0x1p-24f; }

  // The values drawn so far: with the seed, where the sequence stands.
  std::uint32_t draws() const { return draws_; }
  // Moves on as `count` draws would, for work whose draws are known.
  void skip(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) nextUint();
  }

 private:
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ull;

  void seed(std::uint64_t initState, std::uint64_t sequence) {
    increment_ = (sequence << 1u) | 1u;
    state_ = 0;
    nextUint();
    state_ += initState;
    nextUint();
    draws_ = 0;
  }

  std::uint64_t state_ = 0;
  std::uint64_t increment_ = 1;
  std::uint32_t draws_ = 0;
};

}  // namespace nqp
