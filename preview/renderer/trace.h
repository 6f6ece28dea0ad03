// The color a ray brings back: the environment when it leaves the stage,
// otherwise the material of what it hits, either the context's material or
// the built-in lit checker.
#pragma once

#include "preview/base/color.h"
#include "preview/renderer/renderState.h"
#include "preview/renderer/tileTracer.h"

namespace nqp {

// Traces the ray and shades the nearest hit with a state of the ray's type;
// counts the ray. What a tracer does for a ray it traces.
Rgba shadeRay(const PathContext& path, const Ray& ray);

}  // namespace nqp
