// The color ramp at the lookup position S, found in one pass over keys that
// need not be sorted: the nearest keys at or below and at or above S, the
// ramp extended beyond its outermost keys, and one of five blend curves.
#pragma once

#include "host/renderer.h"
#include "ramp/interpolation.h"
#include "ramp/rampTrackers.h"
#include "ramp/rgb.h"
#include "ramp/scanKeysInLanes.h"
#include "shader/rampReflectionParams.h"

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

// Below this many keys the scan goes key by key: combining the lanes costs
// some 130 instructions, which the lanes' 10 or so a key (42 a block of four)
// repay only over enough keys. gcc's key-by-key loop costs about 21 a key and
// clang's about 37, so the lanes pay from 18 keys with gcc and from 8 with
// clang: the counts from which the sweep of bench/instructions.sh finds them,
// in sorted and in shuffled order, never dearer than the keys one by one.
// The sweep's builds set NQ_KEYS_FOR_LANES to run either scan at every count.
#if defined(NQ_KEYS_FOR_LANES)
constexpr miInteger kKeysForLanes = NQ_KEYS_FOR_LANES;
#elif defined(__clang__)
constexpr miInteger kKeysForLanes = 8;
#else
constexpr miInteger kKeysForLanes = 18;
#endif
static_assert(kKeysForLanes >= keyLanes::kLanes, "the lanes scan at least one whole block");

// With a ghost offset of 0 the evaluation rule reads every member from the
// block, and no renderer function runs during the scan that could change the
// offset. The trackers then hold the keys' colors by address, and only the
// colors that the blend uses are read.
inline RampTrackers<const nq_rampReflection_key*> scanBlockKeysOneByOne(
    const nq_rampReflection_params* params, miInteger i_ramp, miInteger n_ramp, float s,
    const nq_rampReflection_key* black) {
  RampTrackers<const nq_rampReflection_key*> trackers = startingTrackers(black);
  if (n_ramp > 0) {
    const nq_rampReflection_key* const first = rampKey(params, i_ramp, 0);
    for (const nq_rampReflection_key* key = first; key != first + n_ramp; ++key) {
      trackers.take(key->position, key, s);
    }
  }
  return trackers;
}

inline Rgb colorOf(const Rgb& color) { return color; }
inline Rgb colorOf(const nq_rampReflection_key* key) { return keyRgb(key->color); }

// Blend weight of the curve at x in [0, 1].
inline float blendWeight(miInteger interpolation, float x) {
  // Linear, the declaration's default, and any value outside the curves'
  // numbers, in one test: the other curves lie at kSmooth and above.
  if (static_cast<miUint>(interpolation) - kSmooth > kInterpolationCount - 1 - kSmooth) return x;
  switch (interpolation) {
    case kSmooth:
      return (x * x) * (x * -2.0f + 3.0f);
    case kSmoother: {
      const float x3 = (x * x) * x;
      const float x4 = x * x3;
      const float x5 = x * x4;
      return (x5 * 6.0f + x4 * -15.0f) + x3 * 10.0f;
    }
    default:  // kQuadratic
      return x * x;
  }
}

inline float blendChannel(float lower, float upper, float w) { return (upper - lower) * w + lower; }

// The ramp color from the trackers that the scan left.
template <typename Color>
[[gnu::always_inline]] inline Rgb rampColor(RampTrackers<Color> trackers, miInteger interpolation,
                                            float s) {
  const float lower = trackers.lower.position;
  const float upper = trackers.upper.position;
  // Beyond the outermost keys the ramp holds their colors.
  const Color upperColor =
      s > trackers.highest.position ? trackers.highest.color : trackers.upper.color;
  const Color lowerColor =
      s < trackers.lowest.position ? trackers.lowest.color : trackers.lower.color;

  // Since lower <= s <= upper, the unblended ramp is the upper bracket: the
  // nearest key at or above s.
  if (interpolation == kNone) return colorOf(upperColor);

  const float span = upper - lower;
  // A span of 0 means a key lies at s itself, and then x is 0.
  const float divisor = span == 0.0f ? 0.001f : span;
  const float x = (s - lower) / divisor;
  const float w = blendWeight(interpolation, x);
  const Rgb l = colorOf(lowerColor);
  const Rgb u = colorOf(upperColor);
  return Rgb{blendChannel(l.r, u.r, w), blendChannel(l.g, u.g, w), blendChannel(l.b, u.b, w)};
}

// The ramp through the evaluation rule, key by key. Out of line, like the
// ramp from lanes below: their trackers take no room in the frame of the
// entry point, where the short block scan is inlined.
[[gnu::noinline]] inline Rgb evaluateAttachedRamp(miState* state,
                                                  const nq_rampReflection_params* params,
                                                  miInteger interpolation, miInteger i_ramp,
                                                  miInteger n_ramp, float s) {
  return rampColor(scanEvaluatedKeys(state, params, i_ramp, n_ramp, s), interpolation, s);
}

[[gnu::noinline]] inline Rgb evaluateRampInLanes(const nq_rampReflection_params* params,
                                                 miInteger interpolation, miInteger i_ramp,
                                                 miInteger n_ramp, float s) {
  const nq_rampReflection_key black{0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0};
  return rampColor(keyLanes::scanKeysInLanes(rampKey(params, i_ramp, 0), n_ramp, s, &black),
                   interpolation, s);
}

[[gnu::always_inline]] inline Rgb evaluateRamp(miState* state,
                                               const nq_rampReflection_params* params,
                                               miInteger interpolation, miInteger i_ramp,
                                               miInteger n_ramp, float s) {
  if (ghostOffset(state) != 0) {
    return evaluateAttachedRamp(state, params, interpolation, i_ramp, n_ramp, s);
  }
  if (n_ramp >= kKeysForLanes) return evaluateRampInLanes(params, interpolation, i_ramp, n_ramp, s);
  const nq_rampReflection_key black{0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0};
  return rampColor(scanBlockKeysOneByOne(params, i_ramp, n_ramp, s, &black), interpolation, s);
}
