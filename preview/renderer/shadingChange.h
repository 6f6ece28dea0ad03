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

// The record bits (ShaderInstance::recordBit) of the instances that read
// something else, or nothing when more than that changed.
std::optional<std::uint32_t> changedInstances(const RenderSetup& before, const RenderSetup& after);

}  // namespace nqp
