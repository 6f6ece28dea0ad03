/*
 * Combines the caller's scene file with paths fixed at compile time, so setups differ only in
 * their scene.
 */
#include "tests/support/builtShading.h"

namespace nqp::testing {

ShadingSetup builtShading(const std::filesystem::path& sceneFile) {
  ShadingSetup setup;
  setup.sceneFile = sceneFile;
  // The paths are only stored here; none is opened or checked.
  setup.library = NQ_SHADER_PATH;
  setup.probeProgram = NQ_NQPREVIEW;
  setup.helpersFile = NQ_HELPERS_FILE;
  setup.includeDirectories = {NQ_SHADER_DIR};
  return setup;
}

}  // namespace nqp::testing
