#include "preview/renderer/tileTracer.h"

namespace nqp {

Ray EyeSample::ray() const {
  const PixelOffset offset = pattern.offset(index);
  const Vec3 direction =
      camera.rayDirection(static_cast<float>(x + offset.x), static_cast<float>(y + offset.y));
  return {camera.position(), direction, direction, miRAY_EYE, DirectionKind::kEye};
}

}  // namespace nqp
