// Three-component float vectors for points, normals and directions, with the
// few operations the renderer needs. The renderer's own records (miVector)
// convert to and from them at the interface.
#pragma once

#include <cmath>

#include "host/renderer.h"
#include "preview/base/floatBits.h"

namespace nqp {

struct Vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }

inline float dot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The same bits in every component (-0 is not 0, a NaN only the same NaN).
inline bool sameBits(Vec3 a, Vec3 b) {
  return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// A vector of length 0 stays as it is.
inline Vec3 normalize(Vec3 a) {
  const float l = length(a);
  return l > 0.0f ? a * (1.0f / l) : a;
}

// v mirrored about the unit normal n: the mirror direction of a ray along v.
inline Vec3 reflect(Vec3 v, Vec3 n) { return v - n * (2.0f * dot(v, n)); }

inline miVector toMi(Vec3 a) { return {a.x, a.y, a.z}; }
inline Vec3 fromMi(const miVector& a) { return {a.x, a.y, a.z}; }

// A right-handed orthonormal basis with w along the given unit vector.
struct Frame {
  Vec3 u, v, w;

  static Frame around(Vec3 w) {
    // Duff et al., "Building an Orthonormal Basis, Revisited" (2017).
    const float sign = std::copysign(1.0f, w.z);
    const float a = -1.0f / (sign + w.z);
    const float b = w.x * w.y * a;
    return {
        {1.0f + sign * w.x * w.x * a, sign * b, -sign * w.x}, {b, sign + w.y * w.y * a, -w.y}, w};
  }

  Vec3 toWorld(Vec3 local) const { return u * local.x + v * local.y + w * local.z; }
};

}  // namespace nqp
