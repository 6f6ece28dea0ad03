#include "preview/app/versions.h"

#include <exception>
#include <ostream>
#include <string>

#include "preview/renderer/rampReflectionShader.h"
#include "preview/renderer/shaderLibrary.h"

namespace nqp {

namespace {

// The library's version, after binding its entry point as a render binds
// it, with the version its own declaration gives (a render takes the
// scene's, which is the same where the scene includes the library's).
miInteger loadedVersion(const ShadingSetup& shading) {
  const ShaderLibrary library(shading.library.string(), shading.libraryProbe());
  if (const decl::Declaration* declared = library.declaration(kRampReflectionName)) {
    // A declaration without a version line declares version 1.
    library.entryPoint(kRampReflectionName, declared->version.value_or(1));
  }
  return library.version(kRampReflectionName);
}

}  // namespace

int printVersions(const ShadingSetup& shading, std::ostream& out, std::ostream& errors) {
  out << "nqpreview (" << kRampReflectionName << ") " << NQ_PROJECT_VERSION << '\n'
      << "shader interface version " << kRampReflectionVersion << '\n';
  try {
    const miInteger version = loadedVersion(shading);
    out << "library " << shading.library.string() << ": version " << version << '\n';
    return 0;
  } catch (const std::exception& e) {
    out.flush();
    errors << e.what() << '\n';
    return 1;
  }
}

}  // namespace nqp
