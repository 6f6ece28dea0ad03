// The shader's parameter block as the renderer lays it out from the
// declaration in nq_rampReflection.mi. The shader only ever reads it, and
// always through the evaluation rule (parameterValue).
#pragma once

#include <cstddef>

#include "host/renderer.h"

extern "C" {

struct nq_rampReflection_key {
  miScalar position;
  miColor color;     // the alpha is never read
  miInteger unused;  // keys are 24 bytes apart
};

struct nq_rampReflection_params {
  miInteger interpolation;  // the blend curve (ramp/interpolation.h)
  miBoolean rampOnly;
  miScalar roughness;
  miInteger samples;              // used as unsigned
  miInteger i_ramp;               // index of the first key, set by the renderer
  miInteger n_ramp;               // number of keys
  nq_rampReflection_key ramp[1];  // key k lies at ramp[i_ramp + k]
};

}  // extern "C"

static_assert(sizeof(nq_rampReflection_key) == 24);
static_assert(offsetof(nq_rampReflection_key, position) == 0);
static_assert(offsetof(nq_rampReflection_key, color) == 4);
static_assert(offsetof(nq_rampReflection_key, unused) == 20);

static_assert(offsetof(nq_rampReflection_params, interpolation) == 0);
static_assert(offsetof(nq_rampReflection_params, rampOnly) == 4);
static_assert(offsetof(nq_rampReflection_params, roughness) == 8);
static_assert(offsetof(nq_rampReflection_params, samples) == 12);
static_assert(offsetof(nq_rampReflection_params, i_ramp) == 16);
static_assert(offsetof(nq_rampReflection_params, n_ramp) == 20);
static_assert(offsetof(nq_rampReflection_params, ramp) == 24);
static_assert(sizeof(nq_rampReflection_params) == 48);

// Key number k of the ramp. The renderer places the keys after the block and
// sets i_ramp so that they lie at ramp[i_ramp + k]; the index is formed wide
// so that no sum of the two overflows.
inline const nq_rampReflection_key* rampKey(const nq_rampReflection_params* params, miInteger index,
                                            miInteger k) {
  const nq_rampReflection_key* first = params->ramp;
  return first + (static_cast<std::ptrdiff_t>(index) + k);
}
