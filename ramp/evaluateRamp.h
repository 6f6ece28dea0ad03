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
// that no key reaches keeps black, so an empty ramp is black. During a scan
// of the block's own keys the color is held by its address (scanBlockKeys).
template <typename Color>
struct RampTracker {
  float position;
  Color color;
};

// The brackets around S and the outermost keys, as one scan leaves them.
template <typename Color>
struct RampTrackers {
  RampTracker<Color> lower, upper, highest, lowest;

  // Strict tests keep the first of tied outermost keys; the bracket tests
  // admit ties, so the last key at the bracket's position gives its color.
  void take(float t, Color c, float s) {
    if (t > highest.position) highest = {t, c};
    if (t < lowest.position) lowest = {t, c};
    if (t <= s && t >= lower.position) lower = {t, c};
    if (t >= s && t <= upper.position) upper = {t, c};
  }
};

template <typename Color>
RampTrackers<Color> startingTrackers(Color black) {
  return {{0.0f, black}, {1.0f, black}, {0.0f, black}, {1.0f, black}};
}

inline Rgb keyRgb(const miColor& color) { return Rgb{color.r, color.g, color.b}; }

// One key read through the evaluation rule, position then color; the color
// is copied at once, since a value from mi_phen_eval need not outlive the
// next call. Kept out of line, so that the trackers stay in the caller's
// memory across the renderer's calls instead of in registers spilled around
// each of them: the stack frames stay small.
[[gnu::noinline]] inline void takeEvaluatedKey(RampTrackers<Rgb>* trackers, miState* state,
                                               const nq_rampReflection_key* key, float s) {
  const float t = *parameterValue(state, &key->position);
  trackers->take(t, keyRgb(*parameterValue(state, &key->color)), s);
}

inline RampTrackers<Rgb> scanEvaluatedKeys(miState* state, const nq_rampReflection_params* params,
                                           miInteger i_ramp, miInteger n_ramp, float s) {
  RampTrackers<Rgb> trackers = startingTrackers(Rgb{0.0f, 0.0f, 0.0f});
  for (miInteger j = 0; j < n_ramp; ++j)
    takeEvaluatedKey(&trackers, state, rampKey(params, i_ramp, j), s);
  return trackers;
}

// With a ghost offset of 0 the evaluation rule reads every member from the
// block, and no renderer function runs during the scan that could change the
// offset. The trackers then hold the keys' colors by address, and only the
// four colors they end with are read.
inline RampTrackers<Rgb> scanBlockKeys(const nq_rampReflection_params* params, miInteger i_ramp,
                                       miInteger n_ramp, float s) {
  const nq_rampReflection_key black{0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0};
  RampTrackers<const nq_rampReflection_key*> trackers = startingTrackers(&black);
  if (n_ramp > 0) {
    const nq_rampReflection_key* const end = rampKey(params, i_ramp, n_ramp);
    for (const nq_rampReflection_key* key = rampKey(params, i_ramp, 0); key != end; ++key) {
      trackers.take(key->position, key, s);
    }
  }
  return {{trackers.lower.position, keyRgb(trackers.lower.color->color)},
          {trackers.upper.position, keyRgb(trackers.upper.color->color)},
          {trackers.highest.position, keyRgb(trackers.highest.color->color)},
          {trackers.lowest.position, keyRgb(trackers.lowest.color->color)}};
}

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
  RampTrackers<Rgb> trackers = ghostOffset(state) == 0
                                   ? scanBlockKeys(params, i_ramp, n_ramp, s)
                                   : scanEvaluatedKeys(state, params, i_ramp, n_ramp, s);
  RampTracker<Rgb>& lower = trackers.lower;
  RampTracker<Rgb>& upper = trackers.upper;

  const float span = upper.position - lower.position;
  // Beyond the outermost keys the ramp holds their colors.
  if (s > trackers.highest.position) upper.color = trackers.highest.color;
  if (s < trackers.lowest.position) lower.color = trackers.lowest.color;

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
