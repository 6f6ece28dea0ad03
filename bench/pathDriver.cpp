// Runs one of the shader's paths a given number of times, for
// bench/instructions.sh: callgrind collects only inside nq_driver_calls, so
// the set-up, the library's loading and the first call's symbol binding
// stay out of the counts.
//   nq_path_driver <path> <calls>     nq_path_driver --list
// where <path> is a named path or rampOnly<keys>[shuffled], e.g. rampOnly13shuffled.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tests/support/shaderPaths.h"

extern "C" __attribute__((noinline)) void nq_driver_calls(paths::PathCall& call, long calls) {
  for (long i = 0; i < calls; ++i) call.run();
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const paths::PathSetup& setup : paths::namedPaths()) std::printf("%s\n", setup.name);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <path> <calls> | --list\n", argv[0]);
    return 2;
  }
  const std::optional<paths::PathSetup> setup = paths::findPath(argv[1]);
  const long calls = std::strtol(argv[2], nullptr, 10);
  if (!setup || calls <= 0) {
    std::fprintf(stderr, "%s: unknown path or bad count (see --list)\n", argv[0]);
    return 2;
  }
  paths::PathCall call(*setup);
  call.run();
  nq_driver_calls(call, calls);
  return 0;
}
