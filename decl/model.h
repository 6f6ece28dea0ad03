// What the reader makes of a scene file: shader declarations and shader
// instances.
//
//   Kind, kindName      the parameter types (boolean ... vector, struct, array)
//   Color, Vector, Value a single value of a boolean/integer/scalar/color/vector
//   ParameterType       a kind; a struct's members; an array's element type
//   Parameter           name, type, optional default, position in the file
//   Declaration         `declare shader`: return kind, name, parameters,
//                       optional version, apply kinds; findParameter(name);
//                       sameDeclaration(a, b), whether two say the same thing
//   Attachment          `= "instance"`: the attached instance's name
//   ArgumentValue       a Value, an Attachment, a StructArgument (members by
//                       name) or an ArrayArgument (elements in order)
//   Argument            a parameter or struct member set in an instance
//   Instance            `shader "name" "declaration" (...)`; findArgument(name)
//   Scene               declarations and instances in the order read, with
//                       findDeclaration(name) and findInstance(name)
//
// The lists of named items are NamedLists: read like vectors, grown by
// push_back (an item added is read-only), and looked up by name in constant
// time however long they get.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decl/error.h"
#include "decl/namedList.h"

namespace decl {

enum class Kind { Boolean, Integer, Scalar, Color, Vector, Struct, Array };

// The keyword of the kind in declarations: "boolean", ..., "struct", "array".
std::string_view kindName(Kind kind);

// Boolean, integer, scalar, color and vector: the kinds that hold one value,
// that may have a default and that may be attached to another shader.
bool isSingleValue(Kind kind);

struct Color {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Vector {
  float x = 0, y = 0, z = 0;
};

bool operator==(const Color& a, const Color& b);
bool operator!=(const Color& a, const Color& b);
bool operator==(const Vector& a, const Vector& b);
bool operator!=(const Vector& a, const Vector& b);

// A boolean, integer, scalar, color or vector value; the alternative is the
// kind (bool, int32_t, float, Color, Vector).
using Value = std::variant<bool, std::int32_t, float, Color, Vector>;

Kind kindOf(const Value& value);

struct Parameter;

struct ParameterType {
  Kind kind = Kind::Integer;
  NamedList<Parameter> members;                  // Struct: in declaration order
  std::shared_ptr<const ParameterType> element;  // Array: the element type

  const Parameter* findMember(std::string_view wanted) const;
};

struct Parameter {
  std::string name;
  ParameterType type;
  std::optional<Value> defaultValue;  // only for single-value kinds
  Position where;                     // the parameter's name
};

struct Declaration {
  std::string name;
  Kind returnKind = Kind::Color;  // a single-value kind
  NamedList<Parameter> parameters;
  std::optional<std::int32_t> version;
  std::vector<std::string> applyKinds;  // "material", "texture", ...
  Position where;                       // the declaration's name

  const Parameter* findParameter(std::string_view wanted) const;
};

// Same name, return kind, version, apply kinds and parameters (names, types,
// defaults, in order); positions and comments play no part. A shader
// declared again the same way is the same shader.
bool sameDeclaration(const Declaration& a, const Declaration& b);

struct Attachment {
  std::string instance;  // name of the attached shader instance
  Position where;        // the attached instance's name
};

struct Argument;
struct ArgumentValue;

struct StructArgument {
  NamedList<Argument> members;  // in the order written; unset members absent
};

struct ArrayArgument {
  std::vector<ArgumentValue> elements;
};

struct ArgumentValue {
  std::variant<Value, Attachment, StructArgument, ArrayArgument> content;
  Position where;  // first token of the value
};

struct Argument {
  std::string name;
  ArgumentValue value;
  Position where;  // the name
};

struct Instance {
  std::string name;
  std::string declaration;        // name of the declared shader it instantiates
  NamedList<Argument> arguments;  // in the order written; unset parameters absent
  Position where;                 // the instance's name

  const Argument* findArgument(std::string_view wanted) const;
};

struct Scene {
  NamedList<Declaration> declarations;
  NamedList<Instance> instances;

  const Declaration* findDeclaration(std::string_view wanted) const;
  const Instance* findInstance(std::string_view wanted) const;
};

}  // namespace decl
