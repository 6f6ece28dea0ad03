// The shader's result from the ramp color: nothing for a ramp that is nowhere
// positive, the ramp color itself when rampOnly is set, and otherwise the
// ramp color times a traced mirror reflection or an average of glossy ones.
#pragma once

#include "host/renderer.h"
#include "ramp/rgb.h"

// Alpha of the ramp color alone: its brightness, clamped to [0, 1].
inline float brightnessAlpha(Rgb ramp) {
  const float a = ((ramp.r + ramp.g) + ramp.b) / 3.0f;
  if (a > 1.0f) return 1.0f;
  if (a < 0.0f) return 0.0f;
  return a;
}

inline float glossyShininess(float roughness) { return roughness * -100.0f + 100.0f; }

inline void writeColor(miColor* result, float r, float g, float b, float a) {
  result->r = r;
  result->g = g;
  result->b = b;
  result->a = a;
}

inline void shadeMirror(miColor* result, miState* state, Rgb ramp) {
  miVector direction;
  mi_reflection_dir(&direction, state);
  miColor traced;
  mi_trace_reflection(&traced, state, &direction);
  // Summed from 0 as a glossy ray is: 0 + -0 is +0, so a traced -0 gives +0
  // here exactly as it does in the glossy sum, and the two paths agree bit
  // for bit on one ray.
  Rgb sum{0.0f, 0.0f, 0.0f};
  sum.r += traced.r;
  sum.g += traced.g;
  sum.b += traced.b;
  writeColor(result, ramp.r * sum.r, ramp.g * sum.g, ramp.b * sum.b, traced.a);
}

// One glossy ray per sample that the sampler grants, averaged over the count
// as it stands after the loop (the renderer may lower it through its address).
inline void shadeGlossy(miColor* result, miState* state, Rgb ramp, float shininess, miUint* count) {
  double sampleValues[2];
  miInteger instance = 0;
  Rgb sum{0.0f, 0.0f, 0.0f};
  float lastAlpha = 0.0f;  // with no ray traced there is no alpha to take
  while (*count != 0 && mi_sample(sampleValues, &instance, state, 2, count) != 0) {
    miVector direction;
    mi_reflection_dir_glossy(&direction, state, shininess);
    miColor traced;
    mi_trace_reflection(&traced, state, &direction);
    sum.r += traced.r;
    sum.g += traced.g;
    sum.b += traced.b;
    lastAlpha = traced.a;
  }
  const miUint finalCount = *count;
  if (finalCount == 0) {  // nothing to average over: black, never a division by 0
    writeColor(result, 0.0f, 0.0f, 0.0f, lastAlpha);
    return;
  }
  const float n = static_cast<float>(finalCount);
  writeColor(result, ramp.r * (sum.r / n), ramp.g * (sum.g / n), ramp.b * (sum.b / n), lastAlpha);
}

[[gnu::always_inline]] inline void shadeReflection(miColor* result, miState* state, Rgb ramp,
                                                   miBoolean rampOnly, float roughness,
                                                   miUint* samples) {
  if (ramp.r <= 0.0f && ramp.g <= 0.0f && ramp.b <= 0.0f) {
    writeColor(result, 0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  if (rampOnly != 0) {
    // The brightness alpha is formed only where it is written.
    writeColor(result, ramp.r, ramp.g, ramp.b, brightnessAlpha(ramp));
    return;
  }
  if (roughness <= 0.0f) {
    shadeMirror(result, state, ramp);
  } else {
    shadeGlossy(result, state, ramp, glossyShininess(roughness), samples);
  }
}
