#include "preview/stage/pixelSamples.h"

#include <algorithm>
#include <cmath>

#include "preview/stage/sampler.h"

namespace nqp {

namespace {

// Kensler's permute(): a permutation of [0, length) chosen by the seed. Each
// step is invertible on the low bits that the mask keeps, so one round
// permutes the smallest power-of-two range holding the length; rounds repeat
// until the value lands inside the length.
std::uint32_t permute(std::uint32_t i, std::uint32_t length, std::uint32_t seed) {
  std::uint32_t w = length - 1;
  w |= w >> 1u;
  w |= w >> 2u;
  w |= w >> 4u;
  w |= w >> 8u;
  w |= w >> 16u;
  do {
    i ^= seed;
    i *= 0xe170893du;
    i ^= seed >> 16u;
    i ^= (i & w) >> 4u;
    i ^= seed >> 8u;
    i *= 0x0929eb3fu;
    i ^= seed >> 23u;
    i ^= (i & w) >> 1u;
    i *= 1u | seed >> 27u;
    i *= 0x6935fa69u;
    i ^= (i & w) >> 11u;
    i *= 0x74dcb303u;
    i ^= (i & w) >> 2u;
    i *= 0x9e501cc3u;
    i ^= (i & w) >> 2u;
    i *= 0xc860a3dfu;
    i &= w;
    i ^= i >> 5u;
  } while (i >= length);
  return (i + seed) % length;
}

// Kensler's randfloat() hash: 32 bits that look random in i, chosen by the seed.
std::uint32_t hashBits(std::uint32_t i, std::uint32_t seed) {
  i ^= seed;
  i ^= i >> 17u;
  i ^= i >> 10u;
  i *= 0xb36534e5u;
  i ^= i >> 12u;
  i ^= i >> 21u;
  i *= 0x93fc4795u;
  i ^= 0xdf6e307fu;
  i ^= i >> 17u;
  i *= 1u | seed >> 18u;
  return i;
}

// Uniform in [0, 1) with 24 bits, so that a cell index below 2^24 plus the
// jitter is exact in a double and stays inside its cell.
double jitter(std::uint32_t bits) { return static_cast<double>(bits >> 8u) * 0x1p-24; }

// Uniform in [0, n).
std::uint32_t below(std::uint32_t bits, std::uint32_t n) {
  return static_cast<std::uint32_t>((std::uint64_t{bits} * n) >> 32u);
}

// Multipliers that turn the pixel's seed into the seeds of the pattern's
// independent choices.
constexpr std::uint32_t kSubColumnSeed = 0xa511e9b3u;
constexpr std::uint32_t kSubRowSeed = 0x63d83595u;
constexpr std::uint32_t kJitterXSeed = 0xa399d265u;
constexpr std::uint32_t kJitterYSeed = 0x711ad6a5u;
constexpr std::uint32_t kShiftSeed = 0x51633e2du;
// Keeps the pattern's seed apart from the seeds of the pixel's Sampler.
constexpr std::uint64_t kPatternStream = 0xd1b54a32d192ed03ull;

// The cell moved on by the shift, wrapping round at the count.
std::uint32_t shifted(std::uint32_t cell, std::uint32_t shift, std::uint32_t count) {
  return cell < count - shift ? cell + shift : cell - (count - shift);
}

}  // namespace

PixelSamples::PixelSamples(std::uint32_t pixelX, std::uint32_t pixelY, std::uint32_t count)
    : count_(count),
      columns_(static_cast<std::uint32_t>(std::sqrt(static_cast<double>(count)))),
      rows_((count - 1) / columns_ + 1),
      lastRowLength_(count - columns_ * (rows_ - 1)),
      seed_(static_cast<std::uint32_t>(
          mixBits(((std::uint64_t{pixelY} << 32u) | pixelX) ^ kPatternStream))),
      shiftX_(below(hashBits(0, seed_ * kShiftSeed), count)),
      shiftY_(below(hashBits(1, seed_ * kShiftSeed), count)) {}

// Sample `index` sits in coarse cell (i, j), row by row. Coarse row j owns
// the n x n grid's rows from j * columns on, one per cell of the row; coarse
// column i owns as many of the grid's columns as it has cells, the full
// columns first. Within its coarse column a sample takes the grid column
// that its row index permutes to, and within its coarse row the grid row
// that its column index permutes to, with the same permutation for every
// coarse row (and column) of the same length: that is the correlation.
PixelOffset PixelSamples::offset(std::uint32_t index) const {
  const std::uint32_t i = index % columns_;
  const std::uint32_t j = index / columns_;
  const std::uint32_t rowLength = j + 1 == rows_ ? lastRowLength_ : columns_;
  const std::uint32_t columnLength = i < lastRowLength_ ? rows_ : rows_ - 1;
  const std::uint32_t columnStart = i * (rows_ - 1) + std::min(i, lastRowLength_);
  const std::uint32_t cellX = columnStart + permute(j, columnLength, seed_ * kSubColumnSeed);
  const std::uint32_t cellY = j * columns_ + permute(i, rowLength, seed_ * kSubRowSeed);
  const auto n = static_cast<double>(count_);
  return {(shifted(cellX, shiftX_, count_) + jitter(hashBits(index, seed_ * kJitterXSeed))) / n,
          (shifted(cellY, shiftY_, count_) + jitter(hashBits(index, seed_ * kJitterYSeed))) / n};
}

}  // namespace nqp
