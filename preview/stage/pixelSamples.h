// Where in its pixel each eye sample looks: correlated multi-jittered
// sampling (Kensler 2013, "Correlated Multi-Jittered Sampling"), extended to
// any sample count. Of the pixel's n x n grid, each of the n columns and each
// of the n rows holds exactly one sample, and the samples also spread over a
// coarse grid of about sqrt(n) x sqrt(n) cells. The pattern is shifted around
// the pixel (wrapping at its edges) by a whole number of grid cells, so that
// every sample on its own is uniform over the pixel for every count. It
// depends only on the pixel and the count, never on the thread.
#pragma once

#include <cstdint>

namespace nqp {

// From the pixel's top left corner, in pixels; each coordinate in [0, 1).
struct PixelOffset {
  double x = 0.0;
  double y = 0.0;
};

class PixelSamples {
 public:
  // count from 1 to 2^24.
  PixelSamples(std::uint32_t pixelX, std::uint32_t pixelY, std::uint32_t count);

  // Sample `index` of the count, index < count.
  PixelOffset offset(std::uint32_t index) const;

 private:
  std::uint32_t count_;
  std::uint32_t columns_;        // of the coarse grid
  std::uint32_t rows_;           // of the coarse grid; the last one may be short
  std::uint32_t lastRowLength_;  // cells in the last coarse row, 1 to columns_
  std::uint32_t seed_;
  std::uint32_t shiftX_, shiftY_;  // in cells of the n x n grid
};

}  // namespace nqp
