/*
 * Looks up, by name and kind, where the instance's declaration puts the four parameters that
 * nqpreview accesses itself, and hands back their byte offsets.
 */
#include "preview/renderer/rampReflectionShader.h"

#include <stdexcept>
#include <string>

#include "decl/layout.h"
#include "preview/renderer/shaderInstance.h"

namespace nqp {

namespace {

std::size_t memberOffset(const ShaderInstance& instance, const decl::TypeLayout& layout,
                         const char* name, decl::Kind kind) {
  const decl::MemberLayout* member = layout.findMember(name);
  // A member of another kind counts as missing, so a returned offset can be read as the kind asked
  // for.
  if (member == nullptr || member->type.kind != kind) {
    throw std::runtime_error(instance.name + ": nqpreview needs the " +
                             std::string(decl::kindName(kind)) + " parameter \"" + name + "\" of " +
                             kRampReflectionName);
  }
  return member->offset;
}

}  // namespace

RampReflectionMembers rampReflectionMembers(const ShaderInstance& instance) {
  const decl::TypeLayout layout = decl::layoutOf(instance.declaration);
  // The order must follow the fields of RampReflectionMembers: they share one type, so a swapped
  // pair would still compile.
  return {memberOffset(instance, layout, "interpolation", decl::Kind::Integer),
          memberOffset(instance, layout, "rampOnly", decl::Kind::Boolean),
          memberOffset(instance, layout, "roughness", decl::Kind::Scalar),
          memberOffset(instance, layout, "samples", decl::Kind::Integer)};
}

}  // namespace nqp
