#include "preview/stage/trace.h"

#include <algorithm>
#include <cmath>

namespace nqp {

namespace {

constexpr float kCheckerEdge = 1.0f;  // scene units
constexpr Rgba kCheckerLight{0.42f, 0.42f, 0.4f, 1.0f};
constexpr Rgba kCheckerDark{0.07f, 0.07f, 0.075f, 1.0f};
constexpr float kSunStrength = 1.2f;

// Far away the squares are smaller than a pixel; their average stands in,
// so that the horizon does not shimmer.
Rgba checkerAlbedo(Vec3 p, float distance) {
  const auto cell = static_cast<long long>(std::floor(p.x / kCheckerEdge)) +
                    static_cast<long long>(std::floor(p.z / kCheckerEdge));
  const Rgba square = (cell & 1) != 0 ? kCheckerDark : kCheckerLight;
  const Rgba average = (kCheckerLight + kCheckerDark) * 0.5f;
  const float fade = std::clamp((distance - 20.0f) / 40.0f, 0.0f, 1.0f);
  return square * (1.0f - fade) + average * fade;
}

// Diffuse light from the sun, where nothing stands in its way, and from the
// environment's average.
Rgba litChecker(const RenderContext& context, ShadingStats& stats, const PreviewState& state,
                float distance) {
  const Vec3 point = fromMi(state.mi.point);
  const Vec3 normal = fromMi(state.mi.normal);
  const Vec3 sun = sunDirection();
  float direct = std::max(0.0f, dot(normal, sun));
  if (direct > 0.0f) {
    ++stats.rays;
    if (context.scene->occluded(offsetOrigin(state.mi, sun), sun, 0.0f, INFINITY)) direct = 0.0f;
  }
  const Rgba albedo = checkerAlbedo(point, distance);
  const Rgba ambient = context.environment->ambient();
  const float light = direct * kSunStrength;
  return {albedo.r * (ambient.r + light), albedo.g * (ambient.g + light),
          albedo.b * (ambient.b + light), 1.0f};
}

}  // namespace

Vec3 offsetOrigin(const miState& state, Vec3 direction) {
  const Vec3 point = fromMi(state.point);
  const Vec3 normal = previewState(&state)->geometricNormal;
  const float scale = std::max({1.0f, std::fabs(point.x), std::fabs(point.y), std::fabs(point.z)});
  const float side = dot(direction, normal) < 0.0f ? -1.0f : 1.0f;
  return point + normal * (side * 1e-4f * scale);
}

Rgba traceRay(const RenderContext& context, Sampler& sampler, ShadingStats& stats, Vec3 origin,
              Vec3 direction, miInteger rayType, int depth) {
  ++stats.rays;
  Hit hit;
  if (!context.scene->intersect(origin, direction, 0.0f, &hit)) {
    return context.environment->radiance(direction);
  }
  PreviewState state = hitState(context, sampler, stats, hit, direction, rayType, depth);
  if (hit.object->shader == nullptr) return litChecker(context, stats, state, hit.distance);
  miColor result{0.0f, 0.0f, 0.0f, 0.0f};
  // A declined ray type leaves nothing to see: black and transparent.
  callShader(state, *hit.object->shader, &result);
  return fromMi(result);
}

}  // namespace nqp
