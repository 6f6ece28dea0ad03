/*
 * Works from the outside in and stops with nullopt at the first difference that lies beyond what
 * the shader instances read. changedInstances() checks the stage and its settings first, then
 * library, material name and instance count, and then pairs the instances by name. Only pairs
 * bound alike have their parameter blocks compared byte by byte, and the record bits of those that
 * differ are ORed together.
 */
#include "preview/renderer/shadingChange.h"

#include <cstring>

namespace nqp {

namespace {

// Compares representations, not values: 0.0f and -0.0f count as different, while a NaN matches a
// NaN of the same bits.
bool sameBits(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

bool sameEnvironment(const EnvironmentSettings& a, const EnvironmentSettings& b) {
  return a.kind == b.kind && sameBits(&a.color, &b.color, sizeof(a.color)) &&
         a.imageFile == b.imageFile;
}

bool sameCamera(const CameraSettings& a, const CameraSettings& b) {
  return sameBits(&a.position, &b.position, sizeof(a.position)) &&
         sameBits(&a.lookAt, &b.lookAt, sizeof(a.lookAt)) &&
         sameBits(&a.verticalFovDegrees, &b.verticalFovDegrees, sizeof(a.verticalFovDegrees));
}

// Everything a ray meets but the shaders' values; the thread count changes
// no ray. An environment is made from its settings (an image read once).
bool sameStage(const RenderSetup& a, const RenderSetup& b) {
  const StageDescription& x = a.description;
  const StageDescription& y = b.description;
  return a.stage == b.stage && sameEnvironment(x.environment, y.environment) &&
         sameCamera(x.camera, y.camera) && x.render.width == y.render.width &&
         x.render.height == y.render.height &&
         x.render.samplesPerPixel == y.render.samplesPerPixel && x.depth == y.depth &&
         x.sampleFalloff == y.sampleFalloff;
}

// Pairs the attachments by index, so the same ones in another order count as a difference.
bool sameAttachments(const decl::ParameterBlock& a, const decl::ParameterBlock& b) {
  if (a.attachments().size() != b.attachments().size()) return false;
  for (std::size_t i = 0; i < a.attachments().size(); ++i) {
    const decl::AttachedParameter& x = a.attachments()[i];
    const decl::AttachedParameter& y = b.attachments()[i];
    if (x.offset != y.offset || x.kind != y.kind || x.instance != y.instance) return false;
  }
  return true;
}

// The same shader bound alike, so that only its values can differ.
bool boundAlike(const ShaderInstance& a, const ShaderInstance& b) {
  return a.recordBit == b.recordBit && a.helper == b.helper && a.library == b.library &&
         decl::sameDeclaration(a.declaration, b.declaration) && a.block.size() == b.block.size() &&
         a.block.blockSize() == b.block.blockSize() &&
         a.block.ghostOffset() == b.block.ghostOffset() && sameAttachments(a.block, b.block);
}

}  // namespace

std::optional<std::uint32_t> changedInstances(const RenderSetup& before, const RenderSetup& after) {
  if (!sameStage(before, after)) return std::nullopt;
  const BoundShaders& old = *before.shaders;
  const BoundShaders& now = *after.shaders;
  // The library is compared by address, so a second ShaderLibrary object counts as another library
  // even when its path is the same.
  if (&old.library() != &now.library() || old.material().name != now.material().name ||
      old.instances().size() != now.instances().size()) {
    return std::nullopt;
  }
  std::uint32_t changed = 0;
  // The lookup goes from new names to old ones; an instance that only the old setup has is left to
  // the count check above.
  for (const auto& [name, instance] : now.instances()) {
    const ShaderInstance* was = old.find(name);
    if (was == nullptr || !boundAlike(*was, *instance)) return std::nullopt;
    // boundAlike() has found the block sizes equal, so one size fits both reads. Differences in
    // the instances with bits 1 and 4 give 5; no difference gives 0, which is not nullopt.
    if (!sameBits(was->block.data(), instance->block.data(), instance->block.size())) {
      changed |= instance->recordBit;
    }
  }
  return changed;
}

}  // namespace nqp
