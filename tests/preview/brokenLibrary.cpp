// A shader library that loads but is not what its declaration says.
#include "host/renderer.h"

extern "C" __attribute__((visibility("default"))) miInteger nq_rampReflection_version() {
  return NQ_BROKEN_VERSION;
}

#if NQ_BROKEN_WITH_ENTRY
extern "C" __attribute__((visibility("default"))) miBoolean nq_rampReflection(miColor*, miState*,
                                                                              void*) {
  return 0;
}
#endif
