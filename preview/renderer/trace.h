// The color a ray brings back: the environment when it leaves the stage,
// otherwise the material of what it hits, either the context's material or
// the built-in lit checker.
#pragma once

#include "preview/base/color.h"
#include "preview/renderer/renderState.h"

namespace nqp {

// Traces the path's ray from origin along the unit direction and shades the
// nearest hit with a state of the given ray type; counts the ray.
Rgba traceRay(const PathContext& path, Vec3 origin, Vec3 direction, miInteger rayType);

// A ray's start just off the surface at its point, along the geometric
// normal to the side the direction leaves to, so that it does not hit the
// surface it starts on.
Vec3 offsetOrigin(const SurfacePoint& surface, Vec3 direction);

}  // namespace nqp
