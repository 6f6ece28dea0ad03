// The helper shaders declared in helperShaders.mi, compiled into nqpreview. They
// are called like any shader (result, state, parameter block) and read their
// parameters through the evaluation rule, so they may be attached in turn.
#pragma once

#include <string_view>

#include "decl/model.h"
#include "host/renderer.h"

namespace nqp {

// The type the helpers are defined with: their results and blocks are of
// several types.
using HelperFunction = miShaderFunction<void, void>;

// The helper declared as `name`, or nullptr. Throws decl::Error at the
// declaration when it does not lay out its parameters as the helper reads
// them.
HelperFunction helperShader(const decl::Declaration& declaration);

// Whether `name` is reserved for a helper shader.
bool isHelperName(std::string_view name);

}  // namespace nqp
