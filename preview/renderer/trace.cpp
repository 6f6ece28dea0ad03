#include "preview/renderer/trace.h"

#include "preview/renderer/litChecker.h"
#include "preview/renderer/shaderInstance.h"

namespace nqp {

Rgba shadeRay(const PathContext& path, const Ray& ray) {
  ++path.stats.rays;
  Hit hit;
  if (!path.render.stage->intersect(ray.origin, ray.direction, 0.0f, &hit)) {
    return path.render.environment->radiance(ray.direction);
  }
  return shadeHit(path, ray, hit);
}

Rgba shadeHit(const PathContext& path, const Ray& ray, const Hit& hit) {
  if (!hit.object->wearsShader) {
    return litChecker(path, surfaceFacing(hit, ray.direction), hit.distance);
  }
  PreviewState state = hitState(path, hit, ray.direction, ray.type);
  miColor result{0.0f, 0.0f, 0.0f, 0.0f};
  // A declined ray type leaves nothing to see: black and transparent.
  callShader(state, *path.render.material, &result);
  return fromMi(result);
}

}  // namespace nqp
