// What nqpreview knows of the shader it previews beyond the library's
// declaration of it: its name, the type its entry point is defined with, the
// names of its curves (a band each in the swatch, a label each on the page)
// and the members of its parameter block that nqpreview reads or sets
// itself. The block's layout is the declaration's; nqpreview finds those
// members there by name.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

#include "decl/model.h"
#include "host/renderer.h"
#include "ramp/interpolation.h"

// The shader's parameter block, known here by name alone: the entry point is
// called through the very type it is defined with.
struct nq_rampReflection_params;

namespace nqp {

constexpr const char* kRampReflectionName = "nq_rampReflection";
// The version of the shader's interface that nqpreview is made for: the
// entry point's type and the members below; what --version reports.
constexpr miInteger kRampReflectionVersion = 1;

using RampReflectionFunction = miShaderFunction<nq_rampReflection_params>;

// The curves by the values of "interpolation" that choose them, from 0.
inline constexpr const char* kInterpolationNames[] = {"none", "linear", "smooth", "smoother",
                                                      "quadratic"};
constexpr int kInterpolationModes = static_cast<int>(std::size(kInterpolationNames));
static_assert(kInterpolationModes == kInterpolationCount, "a name for each of the shader's curves");

// Offsets in an instance's parameter block.
struct RampReflectionMembers {
  std::size_t interpolation;  // integer
  std::size_t rampOnly;       // boolean
  std::size_t roughness;      // scalar
  std::size_t samples;        // integer
};

// Where an instance's declaration lays the members out; throws
// std::runtime_error naming the instance when it lacks one of them or gives
// it another type.
RampReflectionMembers rampReflectionMembers(const decl::Declaration& declaration,
                                            const std::string& instanceName);

}  // namespace nqp
