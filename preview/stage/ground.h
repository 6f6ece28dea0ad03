// The ground's built-in material: a checker of light and dark squares, lit
// by the sun where nothing stands in its way and by the environment's
// average everywhere.
#pragma once

#include "preview/renderer/renderState.h"
#include "preview/stage/color.h"

namespace nqp {

// The color of the ground at the state's point, seen from `distance` away
// on the path; counts the shadow ray towards the sun.
Rgba litChecker(const PathContext& path, const PreviewState& state, float distance);

}  // namespace nqp
