#include "preview/renderer/rayBound.h"

#include <algorithm>
#include <cstring>

#include "preview/renderer/rampReflectionShader.h"
#include "preview/renderer/sampleFalloff.h"

namespace nqp {

namespace {

// The value written in the block at the member's address.
template <typename T>
T valueAt(const char* member) {
  T value;
  std::memcpy(&value, member, sizeof(value));
  return value;
}

// Reflection rays that one call of the instance traces at the depth, at
// most, with those of the instances attached to it: the shader evaluates
// each attached parameter once per call. Only `roughness` can be attached
// among the members that decide the count: no shader returns a boolean or
// an integer for `rampOnly` or `samples`.
double reflectionRaysPerCall(const ShaderInstance& instance, int depth, bool sampleFalloff) {
  double rays = 0.0;
  for (const ShaderInstance* attached : instance.attached) {
    rays += reflectionRaysPerCall(*attached, depth, sampleFalloff);
  }
  if (!instance.fromLibrary()) return rays;  // the helpers trace nothing themselves
  const RampReflectionMembers members = rampReflectionMembers(instance.declaration, instance.name);
  const auto* block = static_cast<const char*>(instance.block.data());
  if (valueAt<miBoolean>(block + members.rampOnly) != 0) return rays;
  const char* roughness = block + members.roughness;
  const bool roughnessAttached = instance.attachedAt(roughness) != nullptr;
  if (!roughnessAttached && valueAt<miScalar>(roughness) <= 0.0f)
    return rays + 1.0;  // one mirror ray
  // The sampler is not asked for a count of 0.
  const auto samples = static_cast<miUint>(valueAt<miInteger>(block + members.samples));
  const double glossy = samples == 0    ? 0.0
                        : sampleFalloff ? loweredCount(samples, depth)
                                        : static_cast<double>(samples);
  return rays + (roughnessAttached ? std::max(1.0, glossy) : glossy);
}

}  // namespace

double raysPerPixelBound(const ShaderInstance& material, int samplesPerPixel, int maxDepth,
                         bool sampleFalloff) {
  // The rays that one ray at a depth leads to, itself included. A ray at the
  // depth limit is traced, but the calls it leads to see the environment.
  double fromOneRay = 1.0;
  for (int depth = maxDepth - 1; depth >= 0; --depth) {
    fromOneRay = 1.0 + reflectionRaysPerCall(material, depth, sampleFalloff) * fromOneRay;
  }
  return samplesPerPixel * fromOneRay;
}

}  // namespace nqp
