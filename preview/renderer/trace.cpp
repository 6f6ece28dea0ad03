/*
 * Counts and intersects a ray, then returns at the first case that fits: miss, checker or shader.
 */
#include "preview/renderer/trace.h"

#include "preview/renderer/litChecker.h"
#include "preview/renderer/shaderInstance.h"

namespace nqp {

Rgba shadeRay(const PathContext& path, const Ray& ray) {
  const Vec3 direction = ray.direction;
  // Counted before the intersection, so a ray that misses the stage counts too.
  ++path.stats.rays;
  Hit hit;
  if (!path.render.stage->intersect(ray.origin, direction, 0.0f, &hit)) {
    return path.render.environment->radiance(direction);
  }
  if (!hit.object->wearsShader) {
    // The checker takes a surface made from hit and direction; hitState below takes the hit
    // itself.
    return litChecker(path, surfaceFacing(hit, direction), hit.distance);
  }
  PreviewState state = hitState(path, hit, direction, ray.type);
  miColor result{0.0f, 0.0f, 0.0f, 0.0f};
  // A declined ray type leaves nothing to see: black and transparent.
  callShader(state, *path.render.material, &result);
  return fromMi(result);
}

}  // namespace nqp
