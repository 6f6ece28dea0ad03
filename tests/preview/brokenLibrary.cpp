// A shader library that loads but is not what its declaration says, or
// whose version function never returns.
#include <unistd.h>

#include "host/renderer.h"

#if NQ_BROKEN_VERSION_HANGS
extern "C" __attribute__((visibility("default"))) miInteger nq_rampReflection_version() {
  for (;;) pause();
}
#elif NQ_BROKEN_VERSION_AS_DATA
// A number where the version function belongs: calling it would crash.
extern "C" __attribute__((visibility("default"))) const miInteger nq_rampReflection_version =
    NQ_BROKEN_VERSION;
#else
extern "C" __attribute__((visibility("default"))) miInteger nq_rampReflection_version() {
  return NQ_BROKEN_VERSION;
}
#endif

#if NQ_BROKEN_WITH_ENTRY
extern "C" __attribute__((visibility("default"))) miBoolean nq_rampReflection(
    miColor* /*result*/, miState* /*state*/, void* /*parameters*/) {
  return 0;
}
#endif
