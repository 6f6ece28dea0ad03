#include "decl/model.h"

#include <algorithm>

namespace decl {
namespace {

template <typename Range>
auto findByName(const Range& range, std::string_view name) -> decltype(&*range.begin()) {
  const auto found = std::find_if(range.begin(), range.end(),
                                  [name](const auto& item) { return item.name == name; });
  return found == range.end() ? nullptr : &*found;
}

}  // namespace

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return "boolean";
    case Kind::Integer:
      return "integer";
    case Kind::Scalar:
      return "scalar";
    case Kind::Color:
      return "color";
    case Kind::Vector:
      return "vector";
    case Kind::Struct:
      return "struct";
    case Kind::Array:
      return "array";
  }
  return "unknown";
}

bool operator==(const Color& a, const Color& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
bool operator!=(const Color& a, const Color& b) { return !(a == b); }
bool operator==(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool operator!=(const Vector& a, const Vector& b) { return !(a == b); }

bool isSingleValue(Kind kind) { return kind != Kind::Struct && kind != Kind::Array; }

Kind kindOf(const Value& value) {
  constexpr Kind kinds[] = {Kind::Boolean, Kind::Integer, Kind::Scalar, Kind::Color, Kind::Vector};
  return kinds[value.index()];
}

const Parameter* ParameterType::findMember(std::string_view wanted) const {
  return findByName(members, wanted);
}

const Parameter* Declaration::findParameter(std::string_view wanted) const {
  return findByName(parameters, wanted);
}

const Argument* Instance::findArgument(std::string_view wanted) const {
  return findByName(arguments, wanted);
}

const Declaration* Scene::findDeclaration(std::string_view wanted) const {
  return findByName(declarations, wanted);
}

const Instance* Scene::findInstance(std::string_view wanted) const {
  return findByName(instances, wanted);
}

}  // namespace decl
