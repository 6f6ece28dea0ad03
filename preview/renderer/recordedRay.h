// How a recorded pass (rayRecord.h) lays its pixels out in its bytes, each
// a byte (pixelMark) and either its sum after the pass (4 floats) or its
// eye samples' rays; and one ray, followed by the rays of its subtree, in
// the order they were traced:
//
//   mark       1 byte: the ray's DirectionKind and the flags below
//   color      red, green, blue (3 floats); its alpha is 1 unless said
//   direction  3 floats, where the ray keeps one: the asked direction of a
//              glossy ray or one of no known kind, and an eye ray's own where
//              it hit an object that wears the shader
//   alpha      1 float, with kOwnAlpha
//   subtree    with kShadedHit (the ray hit an object that wears the shader):
//                the bytes of the rays below it, which follow the subtree
//                (uint32), the draws the subtree made from the eye sample's
//                sampler (uint32), the record bits of the instances it ran
//                (uint32), its color's alpha and the shininess of its hit's
//                glossy directions (floats), and the hit: its distance and
//                object, and on a mesh its triangle, place and face normal
//
// A ray without a subtree brought back what it met: the environment or the
// lit checker, a color that depends on nothing an instance reads. Its
// origin follows from the hit it leaves (or the camera), its direction from
// its kind but where it is kept. Fields are unaligned and read and written
// whole (memcpy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "preview/base/color.h"
#include "preview/base/vec3.h"
#include "preview/renderer/tileTracer.h"
#include "preview/stage/stage.h"

namespace nqp {

// The byte that starts a pixel of a pass.
namespace pixelMark {
constexpr unsigned char kSamples = 0;  // its eye samples' rays follow
constexpr unsigned char kSum = 1;      // its sum after the pass follows
}  // namespace pixelMark
constexpr std::size_t kPixelSumBytes = 4 * sizeof(float);

// The flags of a ray's mark, above its DirectionKind's two bits.
namespace rayMark {
constexpr std::uint8_t kKind = 0x03;
constexpr std::uint8_t kShadedHit = 0x04;
constexpr std::uint8_t kTriangle = 0x08;  // the hit is on a mesh
// Its hit's children were traced one after another, each glossy one right
// after its direction was made, all of one shininess, and nothing else drew:
// the draws before each child follow from the record.
constexpr std::uint8_t kRegular = 0x10;
constexpr std::uint8_t kOwnAlpha = 0x20;  // no subtree, and an alpha of its own
}  // namespace rayMark

// What a ray's subtree says beyond its children.
struct RaySubtree {
  std::uint32_t childBytes = 0;
  std::uint32_t draws = 0;
  std::uint32_t shaded = 0;
  float alpha = 1.0f;
  float shininess = 0.0f;
  EmbreeHit hit;
};

inline bool keepsDirection(std::uint8_t mark) {
  const auto kind = static_cast<DirectionKind>(mark & rayMark::kKind);
  return kind == DirectionKind::kGlossy || kind == DirectionKind::kOther ||
         (kind == DirectionKind::kEye && (mark & rayMark::kShadedHit) != 0);
}

// The bytes of a ray with the mark, up to its first child.
inline std::size_t ownBytes(std::uint8_t mark) {
  std::size_t bytes = 1 + 3 * sizeof(float);
  if (keepsDirection(mark)) bytes += sizeof(Vec3);
  if ((mark & rayMark::kOwnAlpha) != 0) bytes += sizeof(float);
  if ((mark & rayMark::kShadedHit) != 0) {
    bytes += 3 * sizeof(std::uint32_t) + 3 * sizeof(float) + sizeof(std::uint32_t);
    if ((mark & rayMark::kTriangle) != 0)
      bytes += sizeof(std::uint32_t) + 2 * sizeof(float) + sizeof(Vec3);
  }
  return bytes;
}

namespace recordedBytes {

template <typename T>
T read(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
unsigned char* write(unsigned char* at, const T& value) {
  std::memcpy(at, &value, sizeof(T));
  return at + sizeof(T);
}

inline Rgba readSum(const unsigned char* at) {
  return {read<float>(at), read<float>(at + 4), read<float>(at + 8), read<float>(at + 12)};
}

inline void writeSum(unsigned char* at, Rgba sum) {
  at = write(at, sum.r);
  at = write(at, sum.g);
  at = write(at, sum.b);
  write(at, sum.a);
}

}  // namespace recordedBytes

// A recorded ray read in place; valid while its bytes stay where they are.
class RecordedRay {
 public:
  explicit RecordedRay(const unsigned char* at) : at_(at), mark_(*at) {}

  std::uint8_t mark() const { return mark_; }
  DirectionKind kind() const { return static_cast<DirectionKind>(mark_ & rayMark::kKind); }
  bool shadedHit() const { return (mark_ & rayMark::kShadedHit) != 0; }
  bool regular() const { return (mark_ & rayMark::kRegular) != 0; }
  Rgba color() const {
    const unsigned char* at = at_ + 1;
    Rgba c{read<float>(at), read<float>(at + 4), read<float>(at + 8), 1.0f};
    if ((mark_ & rayMark::kOwnAlpha) != 0) c.a = read<float>(alphaAt());
    if (shadedHit()) c.a = read<float>(subtreeAt() + 12);
    return c;
  }
  // Where keepsDirection(mark()).
  Vec3 direction() const {
    const unsigned char* at = at_ + 13;
    return {read<float>(at), read<float>(at + 4), read<float>(at + 8)};
  }
  // Where shadedHit().
  RaySubtree subtree() const {
    const unsigned char* at = subtreeAt();
    RaySubtree s;
    s.childBytes = read<std::uint32_t>(at);
    s.draws = read<std::uint32_t>(at + 4);
    s.shaded = read<std::uint32_t>(at + 8);
    s.alpha = read<float>(at + 12);
    s.shininess = read<float>(at + 16);
    s.hit.distance = read<float>(at + 20);
    s.hit.object = read<std::uint32_t>(at + 24);
    if ((mark_ & rayMark::kTriangle) != 0) {
      s.hit.primitive = read<std::uint32_t>(at + 28);
      s.hit.u = read<float>(at + 32);
      s.hit.v = read<float>(at + 36);
      s.hit.faceNormal = {read<float>(at + 40), read<float>(at + 44), read<float>(at + 48)};
    }
    return s;
  }
  // The draws its subtree made: none without one.
  std::uint32_t draws() const { return shadedHit() ? read<std::uint32_t>(subtreeAt() + 4) : 0; }
  std::uint32_t shaded() const { return shadedHit() ? read<std::uint32_t>(subtreeAt() + 8) : 0; }
  // Its own bytes, up to its first child, and all of them with its subtree's.
  std::size_t ownSize() const { return ownBytes(mark_); }
  std::size_t size() const {
    return ownSize() + (shadedHit() ? read<std::uint32_t>(subtreeAt()) : 0);
  }

 private:
  template <typename T>
  static T read(const unsigned char* at) {
    return recordedBytes::read<T>(at);
  }
  const unsigned char* alphaAt() const { return at_ + 13 + (keepsDirection(mark_) ? 12 : 0); }
  const unsigned char* subtreeAt() const {
    return alphaAt() + ((mark_ & rayMark::kOwnAlpha) != 0 ? 4 : 0);
  }

  const unsigned char* at_;
  std::uint8_t mark_;
};

// Writes a ray's own bytes (ownBytes(mark)) at `at`: its color, the
// direction where it keeps one, and its subtree where it has one.
inline void writeRay(unsigned char* at, std::uint8_t mark, Rgba color, Vec3 direction,
                     const RaySubtree& subtree) {
  using recordedBytes::write;
  at = write(at, mark);
  at = write(at, color.r);
  at = write(at, color.g);
  at = write(at, color.b);
  if (keepsDirection(mark)) {
    at = write(at, direction.x);
    at = write(at, direction.y);
    at = write(at, direction.z);
  }
  if ((mark & rayMark::kOwnAlpha) != 0) at = write(at, color.a);
  if ((mark & rayMark::kShadedHit) == 0) return;
  at = write(at, subtree.childBytes);
  at = write(at, subtree.draws);
  at = write(at, subtree.shaded);
  at = write(at, subtree.alpha);
  at = write(at, subtree.shininess);
  at = write(at, subtree.hit.distance);
  at = write(at, subtree.hit.object);
  if ((mark & rayMark::kTriangle) == 0) return;
  at = write(at, subtree.hit.primitive);
  at = write(at, subtree.hit.u);
  at = write(at, subtree.hit.v);
  at = write(at, subtree.hit.faceNormal.x);
  at = write(at, subtree.hit.faceNormal.y);
  write(at, subtree.hit.faceNormal.z);
}

}  // namespace nqp
