#include "preview/stage/reflectionDirections.h"

#include <algorithm>
#include <cmath>

namespace nqp {

namespace {

constexpr float kTwoPi = 6.2831853f;

// The unit direction at polar angle acos(cosTheta) and azimuth 2 pi u around w.
Vec3 directionAround(Vec3 w, float cosTheta, float u) {
  const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
  const float phi = kTwoPi * u;
  const Vec3 local{sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
  return normalize(Frame::around(w).toWorld(local));
}

// The direction mirrored about the plane of the unit normal where it points
// below that plane.
Vec3 aboveSurface(Vec3 direction, Vec3 normal) {
  const float d = dot(direction, normal);
  return d < 0.0f ? direction - normal * (2.0f * d) : direction;
}

}  // namespace

Vec3 mirrorDirection(Vec3 incoming, Vec3 normal, Vec3 geometricNormal) {
  return aboveSurface(normalize(reflect(incoming, normal)), geometricNormal);
}

Vec3 glossyDirection(Vec3 incoming, Vec3 normal, Vec3 geometricNormal, float shininess, float u1,
                     float u2) {
  if (!(shininess > 0.0f)) {
    return aboveSurface(directionAround(normal, std::sqrt(1.0f - u1), u2), geometricNormal);
  }
  const float cosTheta = std::pow(u1, 1.0f / (shininess + 1.0f));
  const Vec3 mirror = mirrorDirection(incoming, normal, geometricNormal);
  return aboveSurface(aboveSurface(directionAround(mirror, cosTheta, u2), normal), geometricNormal);
}

}  // namespace nqp
