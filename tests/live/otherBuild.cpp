// A rebuild of the shader library that loads and matches its declaration
// but paints otherwise: every call answers one flat color, so that a test
// sees which build renders.
#include "host/renderer.h"

struct nq_rampReflection_params;

extern "C" __attribute__((visibility("default"))) miInteger nq_rampReflection_version() {
  return 1;
}

extern "C" __attribute__((visibility("default"))) miBoolean nq_rampReflection(
    miColor* result, miState* /*state*/, nq_rampReflection_params* /*parameters*/) {
  *result = {0.25f, 0.5f, 0.125f, 1.0f};
  return 1;
}
