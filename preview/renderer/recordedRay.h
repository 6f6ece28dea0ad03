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

#include <array>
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

// What a ray's subtree says of it beyond its children and its hit.
struct RaySubtree {
  std::uint32_t childBytes = 0;
  std::uint32_t draws = 0;
  std::uint32_t shaded = 0;
  float alpha = 1.0f;
  float shininess = 0.0f;
};

constexpr bool keepsDirection(std::uint8_t mark) {
  const auto kind = static_cast<DirectionKind>(mark & rayMark::kKind);
  return kind == DirectionKind::kGlossy || kind == DirectionKind::kOther ||
         (kind == DirectionKind::kEye && (mark & rayMark::kShadedHit) != 0);
}

// Where a ray's fields start, from its mark; the subtree's own, from its
// start.
constexpr std::size_t kColorAt = 1;
constexpr std::size_t kDirectionAt = kColorAt + 3 * sizeof(float);
constexpr std::size_t alphaAt(std::uint8_t mark) {
  return kDirectionAt + (keepsDirection(mark) ? sizeof(Vec3) : 0);
}
constexpr std::size_t subtreeAt(std::uint8_t mark) {
  return alphaAt(mark) + ((mark & rayMark::kOwnAlpha) != 0 ? sizeof(float) : 0);
}
namespace subtreeField {
constexpr std::size_t kChildBytes = 0;
constexpr std::size_t kDraws = 4;
constexpr std::size_t kShaded = 8;
constexpr std::size_t kAlpha = 12;
constexpr std::size_t kShininess = 16;
constexpr std::size_t kDistance = 20;
constexpr std::size_t kObject = 24;
constexpr std::size_t kPrimitive = 28;  // the rest with rayMark::kTriangle
constexpr std::size_t kU = 32;
constexpr std::size_t kV = 36;
constexpr std::size_t kFaceNormal = 40;
constexpr std::size_t kOnSphere = kPrimitive;
constexpr std::size_t kOnTriangle = kFaceNormal + sizeof(Vec3);
}  // namespace subtreeField

// The bytes of a ray with the mark, up to its first child.
constexpr std::size_t ownBytes(std::uint8_t mark) {
  return subtreeAt(mark) + ((mark & rayMark::kShadedHit) == 0  ? 0
                            : (mark & rayMark::kTriangle) != 0 ? subtreeField::kOnTriangle
                                                               : subtreeField::kOnSphere);
}

// ownBytes() of every mark, looked up.
inline constexpr auto kOwnBytes = [] {
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t mark = 0; mark < bytes.size(); ++mark) {
    bytes[mark] = static_cast<std::uint8_t>(ownBytes(static_cast<std::uint8_t>(mark)));
  }
  return bytes;
}();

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
    Rgba c{readFloat(kColorAt), readFloat(kColorAt + 4), readFloat(kColorAt + 8), 1.0f};
    if ((mark_ & rayMark::kOwnAlpha) != 0) c.a = readFloat(alphaAt(mark_));
    if (shadedHit()) c.a = readFloat(subtreeAt(mark_) + subtreeField::kAlpha);
    return c;
  }
  // Where keepsDirection(mark()).
  Vec3 direction() const {
    return {readFloat(kDirectionAt), readFloat(kDirectionAt + 4), readFloat(kDirectionAt + 8)};
  }
  // Where shadedHit().
  RaySubtree subtree() const {
    using namespace subtreeField;
    const std::size_t at = subtreeAt(mark_);
    return {readUint(at + kChildBytes), readUint(at + kDraws), readUint(at + kShaded),
            readFloat(at + kAlpha), readFloat(at + kShininess)};
  }
  EmbreeHit hit() const {
    using namespace subtreeField;
    const std::size_t at = subtreeAt(mark_);
    EmbreeHit h;
    h.distance = readFloat(at + kDistance);
    h.object = readUint(at + kObject);
    if ((mark_ & rayMark::kTriangle) != 0) {
      h.primitive = readUint(at + kPrimitive);
      h.u = readFloat(at + kU);
      h.v = readFloat(at + kV);
      h.faceNormal = {readFloat(at + kFaceNormal), readFloat(at + kFaceNormal + 4),
                      readFloat(at + kFaceNormal + 8)};
    }
    return h;
  }
  // The draws its subtree made and the instances it ran: none without one.
  std::uint32_t draws() const {
    return shadedHit() ? readUint(subtreeAt(mark_) + subtreeField::kDraws) : 0;
  }
  std::uint32_t shaded() const {
    return shadedHit() ? readUint(subtreeAt(mark_) + subtreeField::kShaded) : 0;
  }
  // Its own bytes, up to its first child, and all of them with its subtree's.
  std::size_t ownSize() const { return kOwnBytes[mark_]; }
  std::size_t size() const {
    return ownSize() + (shadedHit() ? readUint(subtreeAt(mark_) + subtreeField::kChildBytes) : 0);
  }

 private:
  float readFloat(std::size_t at) const { return recordedBytes::read<float>(at_ + at); }
  std::uint32_t readUint(std::size_t at) const {
    return recordedBytes::read<std::uint32_t>(at_ + at);
  }

  const unsigned char* at_;
  std::uint8_t mark_;
};

// Writes what a ray's subtree changes of its own bytes at `at`: its mark,
// its color and, where it has one, what its subtree says.
inline void updateRay(unsigned char* at, std::uint8_t mark, Rgba color, const RaySubtree& subtree) {
  using recordedBytes::write;
  write(at, mark);
  write(at + kColorAt, color.r);
  write(at + kColorAt + 4, color.g);
  write(at + kColorAt + 8, color.b);
  if ((mark & rayMark::kOwnAlpha) != 0) write(at + alphaAt(mark), color.a);
  if ((mark & rayMark::kShadedHit) == 0) return;
  using namespace subtreeField;
  unsigned char* fields = at + subtreeAt(mark);
  write(fields + kChildBytes, subtree.childBytes);
  write(fields + kDraws, subtree.draws);
  write(fields + kShaded, subtree.shaded);
  write(fields + kAlpha, subtree.alpha);
  write(fields + kShininess, subtree.shininess);
}

// Writes a ray's own bytes (ownBytes(mark)) at `at`: updateRay()'s, the
// direction where it keeps one, and its hit where it has a subtree.
inline void writeRay(unsigned char* at, std::uint8_t mark, Rgba color, Vec3 direction,
                     const RaySubtree& subtree, const EmbreeHit& hit) {
  using recordedBytes::write;
  updateRay(at, mark, color, subtree);
  if (keepsDirection(mark)) {
    write(at + kDirectionAt, direction.x);
    write(at + kDirectionAt + 4, direction.y);
    write(at + kDirectionAt + 8, direction.z);
  }
  if ((mark & rayMark::kShadedHit) == 0) return;
  using namespace subtreeField;
  unsigned char* fields = at + subtreeAt(mark);
  write(fields + kDistance, hit.distance);
  write(fields + kObject, hit.object);
  if ((mark & rayMark::kTriangle) == 0) return;
  write(fields + kPrimitive, hit.primitive);
  write(fields + kU, hit.u);
  write(fields + kV, hit.v);
  write(fields + kFaceNormal, hit.faceNormal.x);
  write(fields + kFaceNormal + 4, hit.faceNormal.y);
  write(fields + kFaceNormal + 8, hit.faceNormal.z);
}

}  // namespace nqp
