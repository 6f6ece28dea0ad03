// The facing ratio each pixel's centre looks up, as the library itself
// computes it: its entry point called once at the first hit of the ray
// through the pixel's centre, with an instance whose ramp is the identity
// (key 0 black, key 1 white, linear, rampOnly), so that the color it gives
// back is the facing ratio. For the page's probe, which shows the ramp's
// place each pixel looks up and the pixels that look up a place.
#pragma once

#include <vector>

#include "preview/renderer/pathContext.h"
#include "preview/renderer/shaderInstance.h"

namespace nqp {

// The identity ramp's instance, in the scene syntax after the include of
// the shader's declaration.
extern const char* const kIdentityRampInstance;

struct FacingRatios {
  int width = 0;
  int height = 0;
  // Rows from the top; NaN where the centre's ray hits nothing that wears
  // the shader.
  std::vector<float> ratios;
};

// Over the context's stage and camera, `identity` in place of its material.
FacingRatios facingRatios(const RenderContext& context, const ShaderInstance& identity, int width,
                          int height);

}  // namespace nqp
