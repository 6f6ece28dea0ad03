// The shader with its ramp scanned the plain way, key by key in array order,
// each key read through the evaluation rule and put to the four tests in
// turn: the reference that the library's faster scans must match bit for bit,
// renderer calls included. Built into the test executables themselves and
// called through scripted::run in the library's place.
#pragma once

#include "host/renderer.h"
#include "ramp/rampTrackers.h"
#include "ramp/rgb.h"
#include "shader/rampReflectionParams.h"

namespace reference {

// The trackers after one pass over keys i_ramp to i_ramp + n_ramp - 1.
RampTrackers<Rgb> scanRamp(miState* state, const nq_rampReflection_params* params, miInteger i_ramp,
                           miInteger n_ramp, float s);

Rgb evaluateRamp(miState* state, const nq_rampReflection_params* params, miInteger interpolation,
                 miInteger i_ramp, miInteger n_ramp, float s);

// The whole shader call, as the library's entry point makes it.
miBoolean rampReflection(miColor* result, miState* state, nq_rampReflection_params* params);

}  // namespace reference
