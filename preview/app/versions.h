// What nqpreview --version prints: the project's version, the version of the
// shader's interface nqpreview is made for, and the version the shader
// library reports once it is loaded as a render loads it.
#pragma once

#include <iosfwd>

#include "preview/renderer/shaderInstance.h"

namespace nqp {

// Prints the versions to `out`; loads `shading.library` as a render would
// (tried in a child first, its declaration read, its entry point bound).
// Returns 0, or 1 after printing why to `errors` when the library cannot be
// loaded, so that a broken installation does not pass for a working one.
int printVersions(const ShadingSetup& shading, std::ostream& out, std::ostream& errors);

}  // namespace nqp
