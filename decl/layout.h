// Where the renderer puts each parameter in a shader's parameter block.
//
// Members follow in declaration order with the C layout of their types:
// boolean, integer, scalar 4 bytes (align 4); color 16 (r, g, b, a floats;
// align 4); vector 12 (align 4); a struct is its members in C layout, aligned
// and padded to a multiple of 8 bytes; an array is two 32-bit integers (the
// index of the first element, then the count) followed by room for one
// element, aligned as the element. Element k of an array lies at
// elementsOffset + elementSize * (index + k).
//
//   TypeLayout          size and alignment of a type; a struct's members;
//                       an array's element layout
//   MemberLayout        a parameter or struct member: name, offset, layout;
//                       for arrays also indexOffset, countOffset,
//                       elementsOffset
//   layoutOf(type)      the TypeLayout of a parameter type
//   layoutOf(decl)      the block of a declaration: a C struct of its
//                       parameters (padded to its alignment, unlike a
//                       declared struct's 8 bytes)
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decl/model.h"

namespace decl {

struct MemberLayout;

struct TypeLayout {
  Kind kind = Kind::Integer;
  std::size_t size = 0;
  std::size_t alignment = 1;
  std::vector<MemberLayout> members;          // Struct
  std::shared_ptr<const TypeLayout> element;  // Array

  const MemberLayout* findMember(std::string_view name) const;
};

struct MemberLayout {
  std::string name;
  std::size_t offset = 0;  // of the member; for an array, of its index
  TypeLayout type;
  // Arrays only: the index, the count and the room for one element.
  std::size_t indexOffset = 0;
  std::size_t countOffset = 0;
  std::size_t elementsOffset = 0;
};

TypeLayout layoutOf(const ParameterType& type);

// The first multiple of the alignment at or after the offset.
std::size_t roundedUp(std::size_t offset, std::size_t alignment);

// The parameter block: the declaration's parameters in C layout, padded to
// the largest alignment among them.
TypeLayout layoutOf(const Declaration& declaration);

}  // namespace decl
