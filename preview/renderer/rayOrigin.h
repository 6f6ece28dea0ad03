// Where a ray that leaves a surface starts.
#pragma once

#include <algorithm>
#include <cmath>

#include "preview/stage/stage.h"

namespace nqp {

// Just off the surface at its point, along the geometric normal to the side
// the direction leaves to, so that the ray does not hit the surface it
// starts on.
inline Vec3 offsetOrigin(const SurfacePoint& surface, Vec3 direction) {
  const Vec3 point = surface.point;
  const Vec3 normal = surface.geometricNormal;
  const float scale = std::max({1.0f, std::fabs(point.x), std::fabs(point.y), std::fabs(point.z)});
  const float side = dot(direction, normal) < 0.0f ? -1.0f : 1.0f;
  return point + normal * (side * 1e-4f * scale);
}

}  // namespace nqp
