/*
 * Compares declarations by structure and maps between values, kinds and their keywords.
 * sameDeclaration() hands the parameters to sameParameters(), which calls sameType() for each
 * pair; that calls back for struct members and recurses into array elements, so nesting of any
 * depth is covered. The find methods delegate to the named lists.
 */
#include "decl/model.h"

#include <algorithm>

namespace decl {

namespace {

// Declared ahead because the two comparisons call each other.
bool sameParameters(const std::vector<Parameter>& a, const std::vector<Parameter>& b);

bool sameType(const ParameterType& a, const ParameterType& b) {
  if (a.kind != b.kind || !sameParameters(a.members, b.members)) return false;
  // Kinds are already known to be equal here, so element is dereferenced only when both are
  // arrays; an array type must therefore have its element set.
  return a.kind != Kind::Array || sameType(*a.element, *b.element);
}

bool sameParameters(const std::vector<Parameter>& a, const std::vector<Parameter>& b) {
  // Passing both ends makes lists of different lengths unequal. Items are paired by place, so the
  // same parameters in another order also differ.
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const Parameter& p, const Parameter& q) {
        // Defaults match only if both are absent or both hold the same alternative and value:
        // integer 1 differs from scalar 1.0.
        return p.name == q.name && sameType(p.type, q.type) && p.defaultValue == q.defaultValue;
      });
}

}  // namespace

bool sameDeclaration(const Declaration& a, const Declaration& b) {
  return a.name == b.name && a.returnKind == b.returnKind && a.version == b.version &&
         a.applyKinds == b.applyKinds && sameParameters(a.parameters, b.parameters);
}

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
  // The order must follow the alternatives of Value, because the variant's index selects the
  // entry: a Color is alternative 3 and gives Kind::Color.
  constexpr Kind kinds[] = {Kind::Boolean, Kind::Integer, Kind::Scalar, Kind::Color, Kind::Vector};
  return kinds[value.index()];
}

const Parameter* ParameterType::findMember(std::string_view wanted) const {
  return members.find(wanted);
}

const Parameter* Declaration::findParameter(std::string_view wanted) const {
  return parameters.find(wanted);
}

const Argument* Instance::findArgument(std::string_view wanted) const {
  return arguments.find(wanted);
}

const Declaration* Scene::findDeclaration(std::string_view wanted) const {
  return declarations.find(wanted);
}

const Instance* Scene::findInstance(std::string_view wanted) const {
  return instances.find(wanted);
}

}  // namespace decl
