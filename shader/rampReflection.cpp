// nq_rampReflection: a facing-ratio ramp that weights a traced mirror or
// glossy reflection. One call reads its parameters, declines the ray types it
// does not shade, finds the facing ratio, looks it up on the ramp and writes
// the result, in that order and with nothing but local data.
#include "ramp/evaluateRamp.h"
#include "ramp/facingRatio.h"
#include "reflection/shadeReflection.h"
#include "shader/rampReflectionParams.h"

#define NQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool isDeclined(miInteger type) {
  return type == miRAY_SHADOW || type == miRAY_DISPLACE || type == miRAY_LIGHT;
}

}  // namespace

NQ_EXPORT miInteger nq_rampReflection_version() { return 1; }

NQ_EXPORT miBoolean nq_rampReflection(miColor* result, miState* state,
                                      nq_rampReflection_params* params) {
  // With a ghost offset of 0 the parameter reads call nothing and see only
  // the block, so a declined ray can be told before them.
  if (ghostOffset(state) == 0 && isDeclined(rayType(state))) return 0;
  const miInteger interpolation = *parameterValue(state, &params->interpolation);
  const miBoolean rampOnly = *parameterValue(state, &params->rampOnly);
  const miScalar roughness = *parameterValue(state, &params->roughness);
  const miInteger i_ramp = *parameterValue(state, &params->i_ramp);
  const miInteger n_ramp = *parameterValue(state, &params->n_ramp);
  // The sampler gets the address of this copy and may lower it.
  miUint samples = static_cast<miUint>(*parameterValue(state, &params->samples));

  if (isDeclined(rayType(state))) return 0;

  const float s = facingRatio(state);
  const Rgb ramp = evaluateRamp(state, params, interpolation, i_ramp, n_ramp, s);
  shadeReflection(result, state, ramp, rampOnly, roughness, &samples);
  return 1;
}
