// The eye samples' pattern in a pixel: for every count, one sample in each
// column and each row of the pixel's n x n grid, every offset inside the
// pixel, and a mean offset at the pixel's centre.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "preview/stage/pixelSamples.h"

namespace nqp::testing {
namespace {

constexpr std::uint32_t kLargestCount = 64;

// The grid cell of a coordinate in [0, 1), or count when it lies outside.
std::uint32_t cellOf(double coordinate, std::uint32_t count) {
  if (!(coordinate >= 0.0 && coordinate < 1.0)) return count;
  return static_cast<std::uint32_t>(coordinate * count);
}

TEST(PixelSamples, EveryColumnAndRowOfTheGridHoldsOneSample) {
  const struct {
    std::uint32_t x, y;
  } pixels[] = {{0, 0}, {1, 0}, {0, 1}, {317, 95}, {16383, 16383}};
  for (std::uint32_t count = 1; count <= kLargestCount; ++count) {
    for (const auto& pixel : pixels) {
      const PixelSamples pattern(pixel.x, pixel.y, count);
      std::vector<int> inColumn(count + 1);
      std::vector<int> inRow(count + 1);
      for (std::uint32_t s = 0; s < count; ++s) {
        const PixelOffset offset = pattern.offset(s);
        ++inColumn[cellOf(offset.x, count)];
        ++inRow[cellOf(offset.y, count)];
      }
      for (std::uint32_t cell = 0; cell < count; ++cell) {
        EXPECT_EQ(inColumn[cell], 1) << count << " samples, column " << cell;
        EXPECT_EQ(inRow[cell], 1) << count << " samples, row " << cell;
      }
      EXPECT_EQ(inColumn[count] + inRow[count], 0) << count << " samples: offsets outside [0, 1)";
    }
  }
}

// With one sample in each of the n columns, a pixel's mean offset is the
// centre plus the mean of n jitters each uniform over 1/n: its spread is
// 1 / (n sqrt(12 n)), and over a block of B pixels 1 / (n sqrt(12 n B)). A
// pattern that leans (cells left out, or a lopsided grid) misses by far more.
TEST(PixelSamples, MeanOffsetOverABlockOfPixelsIsThePixelCentre) {
  constexpr std::uint32_t kBlock = 32;
  constexpr double kPixels = kBlock * kBlock;
  for (std::uint32_t count = 1; count <= kLargestCount; ++count) {
    double sumX = 0.0;
    double sumY = 0.0;
    for (std::uint32_t y = 0; y < kBlock; ++y) {
      for (std::uint32_t x = 0; x < kBlock; ++x) {
        const PixelSamples pattern(x, y, count);
        for (std::uint32_t s = 0; s < count; ++s) {
          sumX += pattern.offset(s).x;
          sumY += pattern.offset(s).y;
        }
      }
    }
    const double n = count;
    const double spread = 1.0 / (n * std::sqrt(12.0 * n * kPixels));
    EXPECT_NEAR(sumX / (n * kPixels), 0.5, 5.0 * spread) << count << " samples";
    EXPECT_NEAR(sumY / (n * kPixels), 0.5, 5.0 * spread) << count << " samples";
  }
}

}  // namespace
}  // namespace nqp::testing
