#include "preview/versions.h"

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

#include "preview/renderer/rampReflectionShader.h"
#include "preview/renderer/shaderLibrary.h"

namespace nqp {

namespace {

// The library's version, after binding its entry point with the version its
// own declaration gives, as a render binds it.
miInteger loadedVersion(const ShadingSetup& shading) {
  const ShaderLibrary library(shading.library.string(), shading.libraryProbe());
  const decl::Declaration* declared = library.declaration(kRampReflectionName);
  if (declared == nullptr) {
    throw std::runtime_error(library.path() + ": its declaration (" +
                             library.declarationFile().string() + ") does not declare " +
                             kRampReflectionName);
  }
  // A declaration without a version line declares version 1.
  library.entryPoint(kRampReflectionName, declared->version.value_or(1));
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
