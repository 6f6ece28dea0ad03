// What an edit changed between two renders, as a record of the first's rays
// sees it. Everything a ray meets or is traced with makes one key, built
// from every field of the stage description, the render context and the
// bound instances' identities (each field named where the key is built, so
// that a new one does not compile until it is placed); when the keys of two
// renders are the same, only what some instances read changed (their
// values, arrays and attachments), and a ray whose subtree shaded none of
// them brings back what it brought before. Any other change may move every
// ray.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "preview/renderer/renderSetup.h"

namespace nqp {

// What the rays of a render depend on but the instances' values, as bytes
// compared as a whole.
std::string recordKey(const RenderSetup& setup);

// The record bits (ShaderInstance::recordBit) of the instances that read
// something else, or nothing when more than that changed.
std::optional<std::uint32_t> changedInstances(const RenderSetup& before, const RenderSetup& after);

}  // namespace nqp
