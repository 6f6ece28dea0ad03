#include "decl/layout.h"

#include <algorithm>

namespace decl {
namespace {

// The renderer aligns and pads every struct to 8 bytes: that is what makes a
// {scalar, color} ramp key 24 bytes rather than C's 20.
constexpr std::size_t kStructAlignment = 8;
constexpr std::size_t kIntegerSize = 4;

TypeLayout singleValueLayout(Kind kind) {
  TypeLayout layout;
  layout.kind = kind;
  layout.alignment = 4;
  switch (kind) {
    case Kind::Color:
      layout.size = 16;
      break;
    case Kind::Vector:
      layout.size = 12;
      break;
    default:
      layout.size = 4;
      break;
  }
  return layout;
}

// Appends the member at the next offset its type allows and returns where
// it ends.
std::size_t placeMember(const Parameter& parameter, std::size_t end,
                        std::vector<MemberLayout>& members) {
  MemberLayout member;
  member.name = parameter.name;
  member.type = layoutOf(parameter.type);
  if (parameter.type.kind == Kind::Array) {
    member.offset = member.indexOffset = roundedUp(end, kIntegerSize);
    member.countOffset = member.indexOffset + kIntegerSize;
    member.elementsOffset =
        roundedUp(member.countOffset + kIntegerSize, member.type.element->alignment);
    end = member.elementsOffset + member.type.element->size;
  } else {
    member.offset = roundedUp(end, member.type.alignment);
    end = member.offset + member.type.size;
  }
  members.push_back(std::move(member));
  return end;
}

// The members in C layout, and the alignment of the whole: at least
// `alignment`, and that of its most aligned member.
TypeLayout compoundLayout(const std::vector<Parameter>& parameters, std::size_t alignment) {
  TypeLayout layout;
  layout.kind = Kind::Struct;
  layout.alignment = alignment;
  std::size_t end = 0;
  for (const Parameter& parameter : parameters) {
    end = placeMember(parameter, end, layout.members);
    layout.alignment = std::max(layout.alignment, layout.members.back().type.alignment);
  }
  layout.size = roundedUp(end, layout.alignment);
  return layout;
}

}  // namespace

std::size_t roundedUp(std::size_t offset, std::size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

const MemberLayout* TypeLayout::findMember(std::string_view name) const {
  const auto found =
      std::find_if(members.begin(), members.end(),
                   [name](const MemberLayout& member) { return member.name == name; });
  return found == members.end() ? nullptr : &*found;
}

TypeLayout layoutOf(const ParameterType& type) {
  switch (type.kind) {
    case Kind::Struct:
      return compoundLayout(type.members, kStructAlignment);
    case Kind::Array: {
      TypeLayout layout;
      layout.kind = Kind::Array;
      layout.element = std::make_shared<const TypeLayout>(layoutOf(*type.element));
      layout.alignment = std::max(kIntegerSize, layout.element->alignment);
      const std::size_t elements = roundedUp(2 * kIntegerSize, layout.element->alignment);
      layout.size = roundedUp(elements + layout.element->size, layout.alignment);
      return layout;
    }
    default:
      return singleValueLayout(type.kind);
  }
}

TypeLayout layoutOf(const Declaration& declaration) {
  return compoundLayout(declaration.parameters, 1);
}

}  // namespace decl
