// The most eye and reflection rays that one pixel of a render can cost,
// known from the material's parameters before anything is traced: every
// reflection ray is taken to meet the material again, down to the depth
// limit, so the glossy samples of the levels multiply (s, s/2, s/4, ... with
// the sample falloff; s at every level without).
#pragma once

#include "preview/renderer/shaderInstance.h"

namespace nqp {

// An attached roughness counts as glossy, the costlier of its two sides;
// instances attached to the material (or to what is attached to it) add the
// rays that they trace on each of its calls.
double raysPerPixelBound(const ShaderInstance& material, int samplesPerPixel, int maxDepth,
                         bool sampleFalloff);

}  // namespace nqp
