// The ids of the elements of arrays of structs (a ramp's keys): every page
// names a key by its id, so that an edit, a merge or an undo made on one
// page finds the same key on another, whatever index it has come to since.
// The ids live beside the scene in the document, never in its text.
//
//   ArrayPlace      where an array of structs is in the scene
//   ElementIds      each such array's ids, in the order of its elements
//   hasElementIds() whether an array's elements carry ids
//   completedIds()  the ids of every such array: given, kept or new
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "decl/model.h"

namespace nqp::live {

// The instance's name and the parameter's; inside an element of an array
// or a struct, then the element's index (as digits) or the member's name.
using ArrayPlace = std::vector<std::string>;

using ElementIds = std::map<ArrayPlace, std::vector<std::string>>;

// The longest id taken from a client.
constexpr std::size_t kLongestElementId = 64;

// Elements that are structs with no member "id" of their own carry ids.
bool hasElementIds(const decl::ParameterType& arrayType);

// 1 to kLongestElementId letters, digits, '-' or '_'.
bool isElementId(std::string_view text);

// The ids of every array of structs in the scene's instances. An element
// keeps the id given for it (`given` holds "" where none was); one given
// none takes the id the element at its index had in `previous`, unless
// another element of the array is given that id (so that a script that
// sends no ids edits keys by index, as it always has), and otherwise a new
// one, "k" and 16 random hexadecimal digits.
ElementIds completedIds(const decl::Scene& scene, const ElementIds& given,
                        const ElementIds& previous);

}  // namespace nqp::live
