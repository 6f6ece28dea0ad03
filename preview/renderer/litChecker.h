// The ground's built-in material: a checker of light and dark squares, lit
// by the sun where nothing stands in its way and by the environment's
// average everywhere.
#pragma once

#include "preview/base/color.h"
#include "preview/renderer/pathContext.h"
#include "preview/stage/stage.h"

namespace nqp {

// The color of the ground at the surface's point, seen from `distance` away
// on the path; counts the shadow ray towards the sun.
Rgba litChecker(const PathContext& path, const SurfacePoint& surface, float distance);

}  // namespace nqp
