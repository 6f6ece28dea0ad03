#include "preview/io/srgbTable.h"

#include <array>
#include <cstdint>

#include "preview/base/floatBits.h"
#include "preview/io/image.h"

namespace nqp {

namespace {

constexpr std::uint32_t kOneBits = 0x3f800000u;  // 1.0f
// A float's bits above these pick its bucket: a bucket spans a 512th of an
// octave, narrower than any byte's range of floats.
constexpr int kBucketShift = 14;

// srgbByte() only grows with its input over (0, 1), so that each byte's
// floats are one range and a float's byte is that of the last range start
// at or below it.
class SrgbTable {
 public:
  SrgbTable() {
    for (unsigned byte = 1; byte < 256; ++byte) starts_[byte] = smallestFloatWithByte(byte);
    for (std::uint32_t bucket = 0; bucket < buckets_.size(); ++bucket) {
      buckets_[bucket] = srgbByte(floatOf(bucket << kBucketShift));
    }
  }

  unsigned char byteOf(float linear) const {
    if (!(linear > 0.0f)) return 0;  // NaN too
    if (linear >= 1.0f) return 255;
    unsigned byte = buckets_[bitsOf(linear) >> kBucketShift];
    while (byte < 255 && linear >= starts_[byte + 1]) ++byte;
    return static_cast<unsigned char>(byte);
  }

 private:
  static float smallestFloatWithByte(unsigned byte) {
    std::uint32_t low = 0;          // below it: 0 has byte 0
    std::uint32_t high = kOneBits;  // 1 has byte 255
    while (high - low > 1) {
      const std::uint32_t middle = low + (high - low) / 2;
      if (srgbByte(floatOf(middle)) >= byte) {
        high = middle;
      } else {
        low = middle;
      }
    }
    return floatOf(high);
  }

  std::array<float, 256> starts_{};  // the smallest float of each byte
  std::array<unsigned char, (kOneBits >> kBucketShift)>
      buckets_{};  // the byte at each bucket's start
};

}  // namespace

unsigned char tabulatedSrgbByte(float linear) {
  static const SrgbTable table;
  return table.byteOf(linear);
}

}  // namespace nqp
