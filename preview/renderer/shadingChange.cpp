#include "preview/renderer/shadingChange.h"

#include <algorithm>
#include <cstring>

#include "preview/renderer/rampReflectionShader.h"

namespace nqp {

namespace {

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

bool sameAttachments(const decl::ParameterBlock& a, const decl::ParameterBlock& b) {
  if (a.attachments().size() != b.attachments().size()) return false;
  for (std::size_t i = 0; i < a.attachments().size(); ++i) {
    const decl::AttachedParameter& x = a.attachments()[i];
    const decl::AttachedParameter& y = b.attachments()[i];
    if (x.offset != y.offset || x.kind != y.kind || x.instance != y.instance) return false;
  }
  return true;
}

// The same instance of the same shader, known by the same bit.
bool sameShader(const ShaderInstance& a, const ShaderInstance& b) {
  return a.recordBit == b.recordBit && a.helper == b.helper && a.library == b.library;
}

// Anything a call of the instance reads: its values (arrays, and so their
// lengths, included) and what is attached where.
bool sameValues(const ShaderInstance& a, const ShaderInstance& b) {
  return decl::sameDeclaration(a.declaration, b.declaration) && a.block.size() == b.block.size() &&
         a.block.ghostOffset() == b.block.ghostOffset() && sameAttachments(a.block, b.block) &&
         sameBits(a.block.data(), b.block.data(), a.block.size());
}

// Whether the instance or anything attached to it changed.
bool changedUnder(const ShaderInstance& instance, std::uint32_t changed) {
  if ((instance.recordBit & changed) != 0) return true;
  return std::any_of(
      instance.attached.begin(), instance.attached.end(),
      [&](const ShaderInstance* attached) { return changedUnder(*attached, changed); });
}

// Whether the scalar member reads something else: another value, another
// instance attached, or an attached one that changed.
bool readsOtherwise(const ShaderInstance& was, std::size_t wasOffset, const ShaderInstance& now,
                    std::size_t nowOffset, std::uint32_t changed) {
  const auto* wasMember = static_cast<const char*>(was.block.data()) + wasOffset;
  const auto* nowMember = static_cast<const char*>(now.block.data()) + nowOffset;
  const ShaderInstance* wasAttached = was.attachedAt(wasMember);
  const ShaderInstance* nowAttached = now.attachedAt(nowMember);
  if ((wasAttached == nullptr) != (nowAttached == nullptr)) return true;
  if (nowAttached != nullptr) {
    return wasAttached->name != nowAttached->name || changedUnder(*nowAttached, changed);
  }
  return !sameBits(wasMember, nowMember, sizeof(miScalar));
}

bool movesRays(const ShaderInstance& was, const ShaderInstance& now, std::uint32_t changed) {
  if (!now.fromLibrary()) return false;
  const RampReflectionMembers before = rampReflectionMembers(was);
  const RampReflectionMembers after = rampReflectionMembers(now);
  return readsOtherwise(was, before.roughness, now, after.roughness, changed) ||
         readsOtherwise(was, before.samples, now, after.samples, changed);
}

}  // namespace

std::optional<ShadingChange> shadingChange(const RenderSetup& before, const RenderSetup& after) {
  if (!sameStage(before, after)) return std::nullopt;
  const BoundShaders& old = *before.shaders;
  const BoundShaders& now = *after.shaders;
  if (&old.library() != &now.library() || old.material().name != now.material().name ||
      old.instances().size() != now.instances().size()) {
    return std::nullopt;
  }
  ShadingChange change;
  for (const auto& [name, instance] : now.instances()) {
    const ShaderInstance* was = old.find(name);
    if (was == nullptr || !sameShader(*was, *instance)) return std::nullopt;
    if (!sameValues(*was, *instance)) change.instances |= instance->recordBit;
  }
  for (const auto& [name, instance] : now.instances()) {
    if (movesRays(*old.find(name), *instance, change.instances)) change.movesRays = true;
  }
  return change;
}

}  // namespace nqp
