// The built shader as nqpreview binds a scene to it: the built library,
// its declaration's folder as the include folder, the helper shaders'
// declarations, and the built nqpreview trying each library first. One
// setup for every test, benchmark and fuzz target that binds a scene.
#pragma once

#include <filesystem>

#include "preview/renderer/shaderInstance.h"

namespace nqp::testing {

ShadingSetup builtShading(const std::filesystem::path& sceneFile);

}  // namespace nqp::testing
