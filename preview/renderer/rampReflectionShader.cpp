/*
 * Turns an instance's declaration into a layout and picks from it, by name and kind, the byte
 * offsets through which the raw parameter block is read.
 */
#include "preview/renderer/rampReflectionShader.h"

#include <stdexcept>
#include <string>

#include "decl/layout.h"

namespace nqp {

namespace {

std::size_t memberOffset(const std::string& instanceName, const decl::TypeLayout& layout,
                         const char* name, decl::Kind kind) {
  const decl::MemberLayout* member = layout.findMember(name);
  // Another kind is refused like an absent name: callers copy the bytes at the offset as a fixed
  // type, so a wrong kind would be misread without notice.
  if (member == nullptr || member->type.kind != kind) {
    throw std::runtime_error(instanceName + ": nqpreview needs the " +
                             std::string(decl::kindName(kind)) + " parameter \"" + name + "\" of " +
                             kRampReflectionName);
  }
  return member->offset;
}

}  // namespace

RampReflectionMembers rampReflectionMembers(const decl::Declaration& declaration,
                                            const std::string& instanceName) {
  const decl::TypeLayout layout = decl::layoutOf(declaration);
  // In the order of the struct's fields: all are std::size_t, so a swap would still compile.
  return {memberOffset(instanceName, layout, "interpolation", decl::Kind::Integer),
          memberOffset(instanceName, layout, "rampOnly", decl::Kind::Boolean),
          memberOffset(instanceName, layout, "roughness", decl::Kind::Scalar),
          memberOffset(instanceName, layout, "samples", decl::Kind::Integer)};
}

}  // namespace nqp
