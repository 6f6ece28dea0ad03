// The ramp on its own: the material called with rampOnly set on synthetic
// intersections whose facing ratio runs from 0 at the left to 1 at the
// right, one band of rows per curve in the order of kInterpolationNames,
// from the top, with transparent rows between the bands. The bands are
// opaque: the swatch shows the ramp's colors, not its alpha.
#pragma once

#include "preview/io/image.h"
#include "preview/renderer/renderState.h"

namespace nqp {

// Throws std::runtime_error when the material lacks a member that nqpreview
// reads of the shader (rampReflectionMembers).
Image renderSwatch(const ShaderInstance& material, const Environment& environment, int width,
                   int bandHeight);

// The material's ramp in one row of `width` pixels, as the swatch paints a
// band but with the material's own interpolation (set or attached); throws
// as renderSwatch().
Image renderRamp(const ShaderInstance& material, const Environment& environment, int width);

}  // namespace nqp
