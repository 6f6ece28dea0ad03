// An instance written in the renderer's scene syntax, with the instances it
// uses (attached to it, or to those, and so on), so that the text read back
// with the shader's declaration gives the same instances.
#pragma once

#include <string>

#include "decl/model.h"

namespace nqp::live {

// `$include "<includeName>"`, then the material's instance and those it
// uses, in the scene's order. Numbers are written as the shortest decimals
// that read back as the same floats.
std::string instanceText(const decl::Scene& scene, const std::string& material,
                         const std::string& includeName);

}  // namespace nqp::live
