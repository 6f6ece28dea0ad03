/*
 * Turns a ray into a color. traceRay() hands it to the path's replay if there is one and to
 * shadeRay() otherwise; shadeRay() counts the ray, finds the nearest hit and asks the environment,
 * the lit checker or the material's shader for the result.
 */
#include "preview/renderer/trace.h"

#include <algorithm>
#include <cmath>

#include "preview/renderer/litChecker.h"
#include "preview/renderer/rayReplay.h"
#include "preview/renderer/shaderInstance.h"

namespace nqp {

Vec3 offsetOrigin(const SurfacePoint& surface, Vec3 direction) {
  const Vec3 point = surface.point;
  const Vec3 normal = surface.geometricNormal;
  // The step grows with the largest coordinate because floats get coarser there: at (0, 50, -200)
  // the scale is 200 and the step 0.02, and near the origin it stays 1e-4.
  const float scale = std::max({1.0f, std::fabs(point.x), std::fabs(point.y), std::fabs(point.z)});
  const float side = dot(direction, normal) < 0.0f ? -1.0f : 1.0f;
  return point + normal * (side * 1e-4f * scale);
}

Rgba traceRay(const PathContext& path, const Ray& ray) {
  if (path.replay != nullptr) return path.replay->trace(path, ray);
  return shadeRay(path, ray);
}

Rgba shadeRay(const PathContext& path, const Ray& ray) {
  const Vec3 direction = ray.direction;
  ++path.stats.rays;
  Hit hit;
  if (!path.render.stage->intersect(ray.origin, direction, 0.0f, &hit)) {
    return path.render.environment->radiance(direction);
  }
  if (!hit.object->wearsShader) {
    return litChecker(path, surfaceFacing(hit, direction), hit.distance);
  }
  PreviewState state = hitState(path, hit, direction, ray.type);
  miColor result{0.0f, 0.0f, 0.0f, 0.0f};
  // A declined ray type leaves nothing to see: black and transparent.
  callShader(state, *path.render.material, &result);
  return fromMi(result);
}

}  // namespace nqp
