/*
 * Colors a ground point by multiplying the checker's albedo there with the sum of the
 * environment's average and the sun's light, which a single shadow ray can cancel.
 */
#include "preview/renderer/litChecker.h"

#include <algorithm>
#include <cmath>

#include "preview/renderer/rayOrigin.h"

namespace nqp {

namespace {

constexpr float kCheckerEdge = 1.0f;  // scene units
constexpr Rgba kCheckerLight{0.42f, 0.42f, 0.4f, 1.0f};
constexpr Rgba kCheckerDark{0.07f, 0.07f, 0.075f, 1.0f};
constexpr float kSunStrength = 1.2f;

// Far away the squares are smaller than a pixel; their average stands in,
// so that the horizon does not shimmer.
Rgba checkerAlbedo(Vec3 p, float distance) {
  // floor, not a bare cast, which would take -0.5 and 0.5 both to 0 and double the squares along
  // each axis. At x = -0.5, z = 0.5 the sum is -1, odd, so dark.
  const auto cell = static_cast<long long>(std::floor(p.x / kCheckerEdge)) +
                    static_cast<long long>(std::floor(p.z / kCheckerEdge));
  const Rgba square = (cell & 1) != 0 ? kCheckerDark : kCheckerLight;
  const Rgba average = (kCheckerLight + kCheckerDark) * 0.5f;
  // 0 up to a distance of 20, one half at 40, and the plain average from 60 on.
  const float fade = std::clamp((distance - 20.0f) / 40.0f, 0.0f, 1.0f);
  return square * (1.0f - fade) + average * fade;
}

}  // namespace

Rgba litChecker(const PathContext& path, const SurfacePoint& surface, float distance) {
  const Vec3 sun = sunDirection();
  float direct = std::max(0.0f, dot(surface.normal, sun));
  // Ground turned away from the sun gets no shadow ray and counts none.
  if (direct > 0.0f) {
    ++path.stats.rays;
    if (path.render.stage->occluded(offsetOrigin(surface, sun), sun, 0.0f, INFINITY)) {
      direct = 0.0f;
    }
  }
  const Rgba albedo = checkerAlbedo(surface.point, distance);
  const Rgba ambient = path.render.environment->ambient();
  const float light = direct * kSunStrength;
  return {albedo.r * (ambient.r + light), albedo.g * (ambient.g + light),
          albedo.b * (ambient.b + light), 1.0f};
}

}  // namespace nqp
