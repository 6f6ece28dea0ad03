// The color ramp at the lookup position S, found in one pass over keys that
// need not be sorted: the nearest keys at or below and at or above S, the
// ramp extended beyond its outermost keys, and one of five blend curves.
#pragma once

#include "host/renderer.h"
#include "ramp/rgb.h"
#include "shader/rampReflectionParams.h"

enum Interpolation : miInteger {
  kNone = 0,
  kLinear = 1,
  kSmooth = 2,
  kSmoother = 3,
  kQuadratic = 4,
};

// A position on the ramp with the color of the key that holds it. A tracker
// that no key reaches keeps black, so an empty ramp is black.
struct RampTracker {
  float position;
  Rgb color;
};

// Blend weight of the curve at x in [0, 1].
inline float blendWeight(miInteger interpolation, float x) {
  switch (interpolation) {
    case kSmooth:
      return (x * x) * (x * -2.0f + 3.0f);
    case kSmoother: {
      const float x3 = (x * x) * x;
      const float x4 = x * x3;
      const float x5 = x * x4;
      return (x5 * 6.0f + x4 * -15.0f) + x3 * 10.0f;
    }
    case kQuadratic:
      return x * x;
    default:  // linear, and any value outside 0 to 4, as the declaration's default
      return x;
  }
}

inline float blendChannel(float lower, float upper, float w) { return (upper - lower) * w + lower; }

inline Rgb evaluateRamp(miState* state, const nq_rampReflection_params* params,
                        miInteger interpolation, miInteger i_ramp, miInteger n_ramp, float s) {
  constexpr Rgb kBlack{0.0f, 0.0f, 0.0f};
  RampTracker lower{0.0f, kBlack};
  RampTracker upper{1.0f, kBlack};
  RampTracker highest{0.0f, kBlack};
  RampTracker lowest{1.0f, kBlack};

  for (miInteger j = 0; j < n_ramp; ++j) {
    const nq_rampReflection_key* key = rampKey(params, i_ramp, j);
    const float t = *parameterValue(state, &key->position);
    const miColor* color = parameterValue(state, &key->color);
    const Rgb c{color->r, color->g, color->b};

    // Strict tests keep the first of tied outermost keys; the bracket tests
    // admit ties, so the last key at the bracket's position gives its color.
    if (t > highest.position) highest = {t, c};
    if (t < lowest.position) lowest = {t, c};
    if (t <= s && t >= lower.position) lower = {t, c};
    if (t >= s && t <= upper.position) upper = {t, c};
  }

  const float span = upper.position - lower.position;
  // Beyond the outermost keys the ramp holds their colors.
  if (s > highest.position) upper.color = highest.color;
  if (s < lowest.position) lower.color = lowest.color;

  // Since lower <= s <= upper, the unblended ramp is the upper bracket: the
  // nearest key at or above s.
  if (interpolation == kNone) return upper.color;

  // A span of 0 means a key lies at s itself, and then x is 0.
  const float divisor = span == 0.0f ? 0.001f : span;
  const float x = (s - lower.position) / divisor;
  const float w = blendWeight(interpolation, x);
  return Rgb{blendChannel(lower.color.r, upper.color.r, w),
             blendChannel(lower.color.g, upper.color.g, w),
             blendChannel(lower.color.b, upper.color.b, w)};
}
