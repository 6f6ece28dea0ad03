// What an edit changed between two renders, as a record of the first's rays
// sees it: when stage, environment, camera, image, depth and library are the
// same and both bind the same instances of the same shaders, only what some
// instances read changed (their values, arrays and attachments), and a ray
// whose subtree shaded none of them brings back what it brought before. Any
// other change may move every ray.
#pragma once

#include <cstdint>
#include <optional>

#include "preview/renderer/renderSetup.h"

namespace nqp {

struct ShadingChange {
  std::uint32_t instances = 0;  // record bits (ShaderInstance::recordBit) of those changed
  // Whether glossy rays may go elsewhere: a roughness or a sample count
  // reads something else (its value, or a changed instance attached to it).
  bool movesRays = false;
};

// What changed in the instances, or nothing when more than they changed.
std::optional<ShadingChange> shadingChange(const RenderSetup& before, const RenderSetup& after);

}  // namespace nqp
