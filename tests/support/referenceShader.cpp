/*
 * Shades a surface from a color ramp looked up by facing ratio. rampReflection reads the
 * parameters, turns away some ray types, gets the ramp color from evaluateRamp and leaves the
 * final result to shadeReflection. evaluateRamp in turn relies on scanRamp, which finds the keys
 * around the lookup position in a single pass.
 */
#include "tests/support/referenceShader.h"

#include "ramp/evaluateRamp.h"
#include "ramp/facingRatio.h"
#include "reflection/shadeReflection.h"

namespace reference {

RampTrackers<Rgb> scanRamp(miState* state, const nq_rampReflection_params* params, miInteger i_ramp,
                           miInteger n_ramp, float s) {
  RampTracker<Rgb> lower{0.0f, {0.0f, 0.0f, 0.0f}};
  RampTracker<Rgb> upper{1.0f, {0.0f, 0.0f, 0.0f}};
  RampTracker<Rgb> highest{0.0f, {0.0f, 0.0f, 0.0f}};
  RampTracker<Rgb> lowest{1.0f, {0.0f, 0.0f, 0.0f}};
  // Keys may come in any order, since each tracker is updated on its own. Among keys at the same
  // position, the last one wins for lower and upper, the first one for highest and lowest.
  for (miInteger j = 0; j < n_ramp; ++j) {
    const nq_rampReflection_key* key = rampKey(params, i_ramp, j);
    const float t = *parameterValue(state, &key->position);
    const miColor& color = *parameterValue(state, &key->color);
    const Rgb c{color.r, color.g, color.b};
    if (t > highest.position) highest = {t, c};
    if (t < lowest.position) lowest = {t, c};
    if (t <= s && t >= lower.position) lower = {t, c};
    if (t >= s && t <= upper.position) upper = {t, c};
  }
  return {lower, upper, highest, lowest};
}

Rgb evaluateRamp(miState* state, const nq_rampReflection_params* params, miInteger interpolation,
                 miInteger i_ramp, miInteger n_ramp, float s) {
  RampTrackers<Rgb> trackers = reference::scanRamp(state, params, i_ramp, n_ramp, s);
  RampTracker<Rgb>& lower = trackers.lower;
  RampTracker<Rgb>& upper = trackers.upper;
  const float span = upper.position - lower.position;
  // Beyond the outermost keys one tracker still has its black start color, so it borrows the
  // nearest key's. With keys at 0.2 and 0.8 and s = 0.9, lower is the key at 0.8 and upper stays
  // at 1.0 but takes that key's color.
  if (s > trackers.highest.position) upper.color = trackers.highest.color;
  if (s < trackers.lowest.position) lower.color = trackers.lowest.color;
  if (interpolation == kNone) return upper.color;
  // When s falls exactly on a key, lower and upper are both that key and span is 0; the substitute
  // divisor makes x 0 instead of 0/0.
  const float divisor = span == 0.0f ? 0.001f : span;
  const float x = (s - lower.position) / divisor;
  const float w = blendWeight(interpolation, x);
  return Rgb{blendChannel(lower.color.r, upper.color.r, w),
             blendChannel(lower.color.g, upper.color.g, w),
             blendChannel(lower.color.b, upper.color.b, w)};
}

miBoolean rampReflection(miColor* result, miState* state, nq_rampReflection_params* params) {
  const miInteger interpolation = *parameterValue(state, &params->interpolation);
  const miBoolean rampOnly = *parameterValue(state, &params->rampOnly);
  const miScalar roughness = *parameterValue(state, &params->roughness);
  const miInteger i_ramp = *parameterValue(state, &params->i_ramp);
  const miInteger n_ramp = *parameterValue(state, &params->n_ramp);
  miUint samples = static_cast<miUint>(*parameterValue(state, &params->samples));
  const miInteger type = rayType(state);
  // These rays return 0 with result left unwritten.
  if (type == miRAY_SHADOW || type == miRAY_DISPLACE || type == miRAY_LIGHT) return 0;
  const float s = facingRatio(state);
  const Rgb ramp = reference::evaluateRamp(state, params, interpolation, i_ramp, n_ramp, s);
  shadeReflection(result, state, ramp, rampOnly, roughness, &samples);
  return 1;
}

}  // namespace reference
