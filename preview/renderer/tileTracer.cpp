/*
 * Makes the rays a tracer follows: through an eye sample's place in its pixel, or off a surface.
 */
#include "preview/renderer/tileTracer.h"

#include "preview/renderer/rayOrigin.h"

namespace nqp {

Ray EyeSample::ray() const {
  const PixelOffset offset = pattern.offset(index);
  const Vec3 direction =
      camera.rayDirection(static_cast<float>(x + offset.x), static_cast<float>(y + offset.y));
  return {camera.position(), direction, direction, miRAY_EYE, DirectionKind::kEye};
}

Ray reflectionRay(const SurfacePoint& from, Vec3 asked, DirectionKind kind) {
  const Vec3 d = normalize(asked);
  // The asked vector stays unnormalised: asked (0, 0, 2) travels along (0, 0, 1).
  return {offsetOrigin(from, d), d, asked, miRAY_REFLECT, kind};
}

}  // namespace nqp
