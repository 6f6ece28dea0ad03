// The color a ray brings back: the environment when it leaves the stage,
// otherwise the material of what it hits, either the context's material or
// the built-in lit checker.
#pragma once

#include "preview/base/color.h"
#include "preview/renderer/renderState.h"

namespace nqp {

// A ray to trace: from the origin along the unit direction, which is the
// asked one normalised (a record knows a ray by what was asked for it).
struct Ray {
  Vec3 origin;
  Vec3 direction;
  Vec3 asked;
  miInteger type = miRAY_EYE;  // of the state its hit is shaded with
};

// Traces the path's ray and shades the nearest hit with a state of the
// ray's type; counts the ray. Through the path's replay when it has one.
Rgba traceRay(const PathContext& path, const Ray& ray);
// The same, never through a replay.
Rgba shadeRay(const PathContext& path, const Ray& ray);

// A ray's start just off the surface at its point, along the geometric
// normal to the side the direction leaves to, so that it does not hit the
// surface it starts on.
Vec3 offsetOrigin(const SurfacePoint& surface, Vec3 direction);

}  // namespace nqp
