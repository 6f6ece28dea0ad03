// The table that converts every pixel to 8-bit sRGB gives srgbByte()'s byte:
// at every float near each step from one byte to the next, at a spread of
// floats over the rest of [0, 1], and at the values beyond it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "preview/base/floatBits.h"
#include "preview/io/image.h"
#include "preview/io/srgbTable.h"

namespace nqp::testing {
namespace {

constexpr std::uint32_t kOneBits = 0x3f800000u;

TEST(SrgbTable, GivesTheFormulasByteForEveryFloatNearEachStep) {
  std::uint32_t mismatches = 0;
  unsigned previous = 0;
  for (std::uint32_t bits = 0; bits <= kOneBits; bits += 997) {
    const unsigned byte = srgbByte(floatOf(bits));
    if (byte != previous) {
      // A step between bits - 997 and bits: every float around it.
      for (std::uint32_t near = bits < 4096 ? 0 : bits - 4096; near < bits + 4096; ++near) {
        if (tabulatedSrgbByte(floatOf(near)) != srgbByte(floatOf(near))) ++mismatches;
      }
      previous = byte;
    }
    if (tabulatedSrgbByte(floatOf(bits)) != byte) ++mismatches;
  }
  EXPECT_EQ(previous, 255u);
  EXPECT_EQ(mismatches, 0u);
}

TEST(SrgbTable, ClampsAsTheFormulaDoes) {
  const float values[] = {-0.0f,
                          -1.0f,
                          1.0f,
                          2.0f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min(),
                          0.0031308f,
                          0.5f};
  for (const float value : values) {
    EXPECT_EQ(tabulatedSrgbByte(value), srgbByte(value)) << value;
  }
}

}  // namespace
}  // namespace nqp::testing
