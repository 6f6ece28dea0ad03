/*
 * Turns a document, a scene's instances and the settings of its stage, into JSON and applies JSON
 * from a request body back to it. Both directions walk arguments recursively beside their declared
 * types, which come from the scene's declarations, so these must be present before a body is
 * applied. Along the way they carry a place made of names and indices, under which the ids of
 * array elements are looked up when writing and gathered when reading. Reading also carries a
 * field path, so that a RequestError names the spot at fault. The document is changed in place,
 * and a throw may leave earlier changes standing.
 */
#include "preview/live/document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "decl/reader.h"
#include "preview/live/requestError.h"

namespace nqp::live {

namespace {

using json = Json;

// ---- to JSON ----

json valueJson(const decl::Value& value) {
  // A kind without a case of its own falls to the default and is read as a vector; std::get throws
  // std::bad_variant_access if the value holds another type.
  switch (decl::kindOf(value)) {
    case decl::Kind::Boolean:
      return std::get<bool>(value);
    case decl::Kind::Integer:
      return std::get<std::int32_t>(value);
    case decl::Kind::Scalar:
      return jsonNumber(std::get<float>(value));
    case decl::Kind::Color: {
      const auto& c = std::get<decl::Color>(value);
      json rgb = {jsonNumber(c.r), jsonNumber(c.g), jsonNumber(c.b)};
      // The reader gives a color written with three numbers an alpha of 1.
      if (c.a != 1.0f) rgb.push_back(jsonNumber(c.a));
      return rgb;
    }
    default: {
      const auto& v = std::get<decl::Vector>(value);
      return {jsonNumber(v.x), jsonNumber(v.y), jsonNumber(v.z)};
    }
  }
}

// Where a value is written: its declared type (null where the scene does
// not declare it), and the place and ids of the arrays of structs in it.
struct Written {
  const decl::ParameterType* type;
  const ElementIds* ids;  // null: no ids written
  ArrayPlace place;
};

// The place is copied before it grows, so siblings do not see each other's parts: from {"a",
// "ramp"}, element 2 gets {"a", "ramp", "2"} and the caller's place stays as it was.
Written inside(const Written& at, const decl::ParameterType* type, std::string part) {
  Written inner{type, at.ids, at.place};
  inner.place.push_back(std::move(part));
  return inner;
}

// Declared ahead because it and membersJson call each other for structs within arrays within
// structs.
json argumentValueJson(const decl::ArgumentValue& value, const Written& at);

// Arguments or members by name; `declared` gives their types.
json membersJson(const std::vector<decl::Argument>& arguments,
                 const decl::NamedList<decl::Parameter>* declared, const Written& at) {
  // Starts as an object, not as null, so that an instance without arguments is written as {}.
  json object = json::object();
  for (const decl::Argument& argument : arguments) {
    // A name that is not declared is still written; its type is null, and with it the types of
    // everything inside, so no ids are written there.
    const decl::Parameter* parameter =
        declared != nullptr ? declared->find(argument.name) : nullptr;
    object[argument.name] = argumentValueJson(
        argument.value,
        inside(at, parameter != nullptr ? &parameter->type : nullptr, argument.name));
  }
  return object;
}

// The element's id where the array's elements carry ids.
void writeId(json& element, std::size_t index, const Written& array) {
  // `array` is the Written of the array itself, not of the element: ids are kept as one list under
  // the array's place, and the index picks from it.
  if (array.ids == nullptr || array.type == nullptr || !hasElementIds(*array.type)) return;
  const auto ids = array.ids->find(array.place);
  // A list shorter than the array is allowed for: elements past its end are written without an id.
  if (ids != array.ids->end() && index < ids->second.size() && element.is_object()) {
    element["id"] = ids->second[index];
  }
}

// Tries the forms in turn: a single value, an attachment as {"attach": name}, a struct as an
// object of its members, and last an array, whose elements come back through here with the element
// type.
json argumentValueJson(const decl::ArgumentValue& value, const Written& at) {
  if (const auto* single = std::get_if<decl::Value>(&value.content)) return valueJson(*single);
  if (const auto* attachment = std::get_if<decl::Attachment>(&value.content)) {
    return {{"attach", attachment->instance}};
  }
  if (const auto* structure = std::get_if<decl::StructArgument>(&value.content)) {
    return membersJson(structure->members, at.type != nullptr ? &at.type->members : nullptr, at);
  }
  const decl::ParameterType* element = at.type != nullptr ? at.type->element.get() : nullptr;
  json elements = json::array();
  const auto& array = std::get<decl::ArrayArgument>(value.content).elements;
  for (std::size_t i = 0; i < array.size(); ++i) {
    // The element is written at its own place, one part longer, so that arrays inside it find
    // their lists; its id is then looked up with `at`, the array's place.
    json written = argumentValueJson(array[i], inside(at, element, std::to_string(i)));
    writeId(written, i, at);
    elements.push_back(std::move(written));
  }
  return elements;
}

// Declared ahead because a struct's type lists parameters, and each parameter has a type again.
json parameterJson(const decl::Parameter& parameter);

// Nests as the type does: an array of structs becomes an object with "kind" and "element", where
// "element" has its own "kind" and "members". The other kinds give "kind" alone.
json typeJson(const decl::ParameterType& type) {
  json described = {{"kind", std::string(decl::kindName(type.kind))}};
  if (type.kind == decl::Kind::Struct) {
    json members = json::array();
    for (const decl::Parameter& member : type.members) members.push_back(parameterJson(member));
    described["members"] = members;
  }
  if (type.kind == decl::Kind::Array) described["element"] = typeJson(*type.element);
  return described;
}

// Adds the name and default to the object of the type itself, so "name", "kind" and "default"
// stand side by side. A parameter without a default has no "default" key, which tells it from one
// whose default is 0 or false.
json parameterJson(const decl::Parameter& parameter) {
  json described = typeJson(parameter.type);
  described["name"] = parameter.name;
  if (parameter.defaultValue) described["default"] = valueJson(*parameter.defaultValue);
  return described;
}

// ---- from JSON ----

// A path into the body, for messages: "scene.instances[1].arguments.ramp".
std::string member(const std::string& path, const std::string& name) {
  // An empty path is the body itself: member("", "scene") is "scene", without a leading dot, and
  // member("scene", "material") is "scene.material".
  return path.empty() ? name : path + "." + name;
}
std::string element(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// Does not return, so a caller may use the value as the expected type right after its check.
[[noreturn]] void wrongType(const std::string& field, const std::string& expected) {
  throw RequestError(field + " must be " + expected, field);
}

const json& objectAt(const json& value, const std::string& field) {
  if (!value.is_object()) wrongType(field, "an object");
  return value;
}

// Refuses a misspelled key instead of passing over it, which would look to the sender like a
// change that had been made.
void onlyKnownKeys(const json& object, std::initializer_list<const char*> known,
                   const std::string& field) {
  for (const auto& item : object.items()) {
    bool found = false;
    for (const char* name : known) found = found || item.key() == name;
    if (!found) {
      throw RequestError("unknown field " + member(field, item.key()), member(field, item.key()));
    }
  }
}

bool booleanAt(const json& value, const std::string& field) {
  if (!value.is_boolean()) wrongType(field, "true or false");
  return value.get<bool>();
}

// A JSON number that is a whole number, written as one (64) or not (64.0,
// 6.4e1), within [least, most].
std::int64_t integerAt(const json& value, const std::string& field, std::int64_t least,
                       std::int64_t most) {
  // Builds the error without throwing it, so that the floating-point and the integer branch below
  // report the same range in the same words.
  const auto outOfRange = [&] {
    return RequestError(
        field + " must be from " + std::to_string(least) + " to " + std::to_string(most), field);
  };
  if (value.is_number_float()) {
    const auto number = value.get<double>();
    // 64.0 equals its truncation and passes, 64.5 does not; a NaN differs even from itself and is
    // refused here too.
    if (std::trunc(number) != number) wrongType(field, "a whole number");
    // Compared as doubles: the bounds are exact in a double, and a whole
    // number beyond them would not convert.
    if (number < static_cast<double>(least) || number > static_cast<double>(most)) {
      throw outOfRange();
    }
    return static_cast<std::int64_t>(number);
  }
  // is_number_integer() holds for unsigned JSON numbers as well, so they pass here and are
  // compared with `most` in their own type next, which needs `most` not to be negative.
  if (!value.is_number_integer()) wrongType(field, "a whole number");
  // Unsigned JSON numbers beyond the signed range are out of range too.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(most)) {
    throw RequestError(field + " must be at most " + std::to_string(most), field);
  }
  // An unsigned number is now known to be at most `most`, so it keeps its value here. Converted
  // without that check, 18446744073709551615 would become -1 and pass as a 32-bit integer.
  const auto number = value.get<std::int64_t>();
  if (number < least || number > most) throw outOfRange();
  return number;
}

// The float a JSON number rounds to, as the scene reader rounds the number
// in a file: to the nearest, denormals included, so that 3.4028235e38 (the
// largest float as the server writes it, a little above it as a double) is
// the largest float. Only a number that rounds beyond it is refused.
float floatAt(const json& value, const std::string& field) {
  if (!value.is_number()) wrongType(field, "a number");
  const auto number = value.get<double>();
  // Halfway between the largest float and the next power of two, where
  // rounding to nearest (ties to even) goes to infinity.
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  // Written as a negated "less than" so that a NaN, for which every such comparison is false, is
  // refused along with numbers that are too large.
  if (!(std::fabs(number) < kRoundsToInfinity)) {
    throw RequestError(field + " must be a finite number within the range of a 32-bit float",
                       field);
  }
  // The number came through a double: a float's own decimal, as the server
  // writes it, may round from there to the float beside it (7.038531e-26
  // does), where read as a float it is that float.
  const auto nearest = static_cast<float>(number);
  // For 0.1 the nearest float's shortest decimal is 0.1 again, so the search ends here.
  if (jsonNumber(nearest) == number) return nearest;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Looks one float down and one up for the one whose shortest decimal is this number. Above the
  // largest float the neighbour is infinity, which equals no number let through above.
  for (const float beside :
       {std::nextafter(nearest, -kInfinity), std::nextafter(nearest, kInfinity)}) {
    if (jsonNumber(beside) == number) return beside;
  }
  // No float is written as this number, as with 0.1234567891, which has more digits than a float's
  // shortest decimal needs: plain rounding decides.
  return nearest;
}

// Both bounds on the count are inclusive. A wrong count is reported for the whole field, a bad
// number for its element, as in "stage.environmentColor[1]".
std::vector<float> numbersAt(const json& value, const std::string& field, std::size_t fewest,
                             std::size_t most, const std::string& expected) {
  if (!value.is_array() || value.size() < fewest || value.size() > most) {
    wrongType(field, expected);
  }
  std::vector<float> numbers;
  for (std::size_t i = 0; i < value.size(); ++i) {
    numbers.push_back(floatAt(value[i], element(field, i)));
  }
  return numbers;
}

// Reads by the declared kind, not by how the JSON looks: 1 becomes an integer or a scalar as the
// parameter asks. argumentValueAt deals with structs and arrays itself, so they do not come to the
// default.
decl::Value valueAt(const json& value, decl::Kind kind, const std::string& field) {
  switch (kind) {
    case decl::Kind::Boolean:
      return booleanAt(value, field);
    case decl::Kind::Integer:
      // The cast loses nothing, since integerAt has held the number to the 32-bit range.
      return static_cast<std::int32_t>(integerAt(value, field,
                                                 std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
    case decl::Kind::Scalar:
      return floatAt(value, field);
    case decl::Kind::Color: {
      const std::vector<float> c =
          numbersAt(value, field, 3, 4, "a color [r, g, b] or [r, g, b, a]");
      // An alpha left out is 1, the value valueJson leaves out, so a color written and read back
      // keeps its alpha.
      return decl::Color{c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0f};
    }
    default: {
      const std::vector<float> v = numbersAt(value, field, 3, 3, "a vector [x, y, z]");
      return decl::Vector{v[0], v[1], v[2]};
    }
  }
}

// Positions of values read from JSON name their field.
decl::Position placed(const std::string& field) { return {field, 0, 0}; }

// The key alone decides, whatever the declared type, and argumentValueAt asks this first: an
// object with "attach" is not read as a struct's members.
bool isAttachment(const json& value) { return value.is_object() && value.contains("attach"); }

// Where a value is read: its field in the body for messages, and the place
// of the arrays of structs in it, whose given ids are gathered.
struct Read {
  std::string field;
  ArrayPlace place;
  // A reference, while the field and place are copies: every Read made from this one adds its ids
  // to the same map.
  ElementIds& given;
};

// The caller gives the new field whole, since a member adds ".name" to it and an element "[2]",
// while the place takes the bare part in both cases.
Read inside(const Read& at, const std::string& field, std::string part) {
  Read inner{field, at.place, at.given};
  inner.place.push_back(std::move(part));
  return inner;
}

// Declared ahead because structAt and arrayAt call it for their contents, and it calls them.
decl::ArgumentValue argumentValueAt(const json& value, const decl::ParameterType& type,
                                    const Read& at);

// Reads the members that are given; one left out is no error and is simply absent from the result.
decl::StructArgument structAt(const json& value, const decl::ParameterType& type, const Read& at) {
  const std::string& field = at.field;
  if (!value.is_object()) wrongType(field, "an object of the struct's members");
  decl::StructArgument structure;
  for (const auto& item : value.items()) {
    const std::string memberField = member(field, item.key());
    const decl::Parameter* declared = type.findMember(item.key());
    // Without a declaration there is no type to read the value by, so an unknown member cannot be
    // passed along.
    if (declared == nullptr) throw RequestError("unknown member " + memberField, memberField);
    structure.members.push_back(
        {item.key(),
         argumentValueAt(item.value(), declared->type, inside(at, memberField, item.key())),
         placed(memberField)});
  }
  return structure;
}

// An element's "id", checked, where the array's elements carry ids; ""
// where it has none.
std::string idAt(const json& value, const std::string& field,
                 const std::vector<std::string>& earlier) {
  // A value that is not an object is no error here: argumentValueAt reads the same element next
  // and reports a wrong type. Elements without an id return before the comparison below, so
  // several of them do not clash.
  if (!value.is_object() || !value.contains("id")) return "";
  const std::string idField = member(field, "id");
  const json& id = value["id"];
  if (!id.is_string() || !isElementId(id.get<std::string>())) {
    throw RequestError(
        idField + " must be 1 to " + std::to_string(kLongestElementId) + " letters, digits, - or _",
        idField);
  }
  // `earlier` has one entry for each element before this one, "" included, so an offset in it is
  // an element's index: with {"a", "b"} before it, a second "b" is reported as the id of element 1
  // too.
  const auto same = std::find(earlier.begin(), earlier.end(), id.get<std::string>());
  if (same != earlier.end()) {
    throw RequestError(idField + " " + id.get<std::string>() + " is the id of element " +
                           std::to_string(same - earlier.begin()) + " too",
                       idField);
  }
  return id.get<std::string>();
}

decl::ArrayArgument arrayAt(const json& value, const decl::ParameterType& type, const Read& at) {
  if (!value.is_array()) wrongType(at.field, "an array");
  const bool identified = hasElementIds(type);
  std::vector<std::string> ids;
  decl::ArrayArgument array;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Element 2 of a parameter "ramp" has a field ending in "ramp[2]" for messages and a place
    // ending in "ramp", "2" for ids.
    const Read elementAt = inside(at, element(at.field, i), std::to_string(i));
    if (!identified) {
      array.elements.push_back(argumentValueAt(value[i], *type.element, elementAt));
      continue;
    }
    // Pushed for every element, "" where none is given, so that the list stays in step with the
    // array.
    ids.push_back(idAt(value[i], elementAt.field, ids));
    // The id belongs to the document and not to the struct's members, so it is taken out of a
    // copy: structAt would refuse it as an unknown member.
    json members = value[i];
    if (members.is_object()) members.erase("id");
    array.elements.push_back(argumentValueAt(members, *type.element, elementAt));
  }
  // Filed under the array's own place, where writeId looks. An empty array leaves no entry, and
  // arrays nested in the elements have already filed theirs under longer places.
  if (identified && !ids.empty()) at.given[at.place] = std::move(ids);
  return array;
}

decl::ArgumentValue argumentValueAt(const json& value, const decl::ParameterType& type,
                                    const Read& at) {
  const std::string& field = at.field;
  decl::ArgumentValue argument;
  argument.where = placed(field);
  // Asked before the type is looked at, since an attachment and a struct's value are both JSON
  // objects.
  if (isAttachment(value)) {
    // Only a parameter or member of a single value can take an attachment; for a struct or an
    // array the message points to its members.
    if (!decl::isSingleValue(type.kind)) {
      throw RequestError("cannot attach " + field + ", which is a " +
                             std::string(decl::kindName(type.kind)) +
                             "; attach its members instead",
                         field);
    }
    onlyKnownKeys(value, {"attach"}, field);
    const json& name = value["attach"];
    if (!name.is_string()) wrongType(member(field, "attach"), "the name of an instance");
    // The name is not looked up yet, as the instance may come later in the body. applySceneJson
    // has the attachments checked once the instances are all in place.
    argument.content = decl::Attachment{name.get<std::string>(), placed(field)};
  } else if (type.kind == decl::Kind::Struct) {
    argument.content = structAt(value, type, at);
  } else if (type.kind == decl::Kind::Array) {
    argument.content = arrayAt(value, type, at);
  } else {
    argument.content = valueAt(value, type.kind, field);
  }
  return argument;
}

// A name the scene syntax can write: a string ends at the end of its line.
std::string nameAt(const json& value, const std::string& field) {
  if (!value.is_string()) wrongType(field, "a string");
  auto name = value.get<std::string>();
  if (name.find('\n') != std::string::npos) {
    throw RequestError(field + " must hold no line break", field);
  }
  return name;
}

decl::Instance instanceAt(const json& value, const decl::Scene& declared, const std::string& field,
                          ElementIds& given) {
  objectAt(value, field);
  onlyKnownKeys(value, {"name", "shader", "arguments"}, field);
  // Checked before the fields are read, because operator[] on a const JSON object needs the key to
  // be there.
  for (const char* required : {"name", "shader"}) {
    if (!value.contains(required)) {
      throw RequestError(member(field, required) + " is missing", member(field, required));
    }
  }
  decl::Instance instance;
  instance.name = nameAt(value["name"], member(field, "name"));
  instance.declaration = nameAt(value["shader"], member(field, "shader"));
  instance.where = placed(field);
  // The shader comes before the arguments because its declaration says which parameters exist and
  // how each value is read.
  const decl::Declaration* declaration = declared.findDeclaration(instance.declaration);
  if (declaration == nullptr) {
    throw RequestError("unknown shader " + instance.declaration, member(field, "shader"));
  }
  const std::string argumentsField = member(field, "arguments");
  // "arguments" may be left out, and the instance then has none of its own.
  if (!value.contains("arguments")) return instance;
  const json& arguments = value["arguments"];
  if (!arguments.is_object()) wrongType(argumentsField, "an object of parameters by name");
  for (const auto& item : arguments.items()) {
    const std::string parameterField = member(argumentsField, item.key());
    const decl::Parameter* parameter = declaration->findParameter(item.key());
    if (parameter == nullptr) {
      throw RequestError("unknown parameter " + parameterField + " of " + instance.declaration,
                         parameterField);
    }
    // The place starts with the instance's name and then the parameter's, just as sceneJson and
    // membersJson build it. The two must stay alike, or ids stored when reading are not found when
    // writing.
    const Read at{parameterField, {instance.name, item.key()}, given};
    instance.arguments.push_back(
        {item.key(), argumentValueAt(item.value(), parameter->type, at), placed(parameterField)});
  }
  return instance;
}

decl::NamedList<decl::Instance> instancesAt(const json& value, const decl::Scene& declared,
                                            const std::string& field, ElementIds& given) {
  if (!value.is_array()) wrongType(field, "an array of instances");
  decl::NamedList<decl::Instance> instances;
  for (std::size_t i = 0; i < value.size(); ++i) {
    decl::Instance instance = instanceAt(value[i], declared, element(field, i), given);
    // Compared with the instances already read, so of two with one name the later is reported. Ids
    // are filed by instance name too, and a repeated name would mix the lists of both.
    if (instances.find(instance.name) != nullptr) {
      throw RequestError("duplicate instance name " + instance.name,
                         member(element(field, i), "name"));
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

// Replaces the instances first, then the material, and then checks the scene that results, so a
// body may bring a new instance and choose it as the material at once.
void applySceneJson(const json& value, const std::string& materialShader, Document& document) {
  objectAt(value, "scene");
  onlyKnownKeys(value, {"material", "instances"}, "scene");
  if (value.contains("instances")) {
    ElementIds given;
    // The list is read in full before it is assigned, so a fault in any instance leaves the old
    // ones in place. From the current scene the reading needs the declarations alone.
    document.scene.instances =
        instancesAt(value["instances"], document.scene, "scene.instances", given);
    // Must follow the assignment above, since it works on the new instances, together with the ids
    // the body gave and those the document had until now.
    document.ids = completedIds(document.scene, given, document.ids);
  }
  if (value.contains("material")) {
    document.material = nameAt(value["material"], "scene.material");
  }
  // Looked up even when the body names no material, because new instances may lack the one the
  // document named before, or give its name to another shader.
  const decl::Instance* material = document.scene.findInstance(document.material);
  if (material == nullptr) {
    throw RequestError("the scene has no instance " + document.material, "scene.material");
  }
  if (material->declaration != materialShader) {
    throw RequestError(document.material + " is not an instance of " + materialShader,
                       "scene.material");
  }
  // Comes last, when every instance an attachment may name is in place. The fault is thrown as it
  // was returned, not turned into a RequestError here.
  if (const auto fault = decl::checkAttachments(document.scene)) throw *fault;
}

std::string choiceAt(const json& value, const std::string& field,
                     const std::vector<std::string>& choices) {
  // A value that is not a string gets the same answer as an unknown choice: the list of what is
  // allowed, such as "sphere, torus".
  if (value.is_string()) {
    for (const std::string& choice : choices) {
      if (value.get<std::string>() == choice) return choice;
    }
  }
  std::string listed;
  for (const std::string& choice : choices) listed += (listed.empty() ? "" : ", ") + choice;
  throw RequestError(field + " must be one of " + listed, field);
}

// A partial update: a field that is absent keeps its value. Fields are set one by one in the order
// below, so those before a faulty one are already changed when it throws.
void applyStageJson(const json& value, const StageChoices& choices, StageDescription& stage) {
  objectAt(value, "stage");
  onlyKnownKeys(value,
                {"object", "environment", "environmentColor", "ground", "secondSphere", "width",
                 "height", "samplesPerPixel", "depth"},
                "stage");
  // Gives `apply` the value and its path, "stage.width" for "width", and does not call it when the
  // key is absent.
  const auto set = [&value](const char* name, auto apply) {
    if (value.contains(name)) apply(value[name], std::string("stage.") + name);
  };
  set("object", [&](const json& v, const std::string& f) {
    std::vector<std::string> objects{"sphere", "torus"};
    // "mesh" is a choice only where the caller says there is one; otherwise it is refused like an
    // unknown name and not listed in the message. "exr" below works the same way.
    if (choices.mesh) objects.emplace_back("mesh");
    stage.objects.object = choiceAt(v, f, objects);
  });
  set("environment", [&](const json& v, const std::string& f) {
    std::vector<std::string> environments{"sky", "constant"};
    if (choices.exr) environments.emplace_back("exr");
    stage.environment.kind = choiceAt(v, f, environments);
  });
  set("environmentColor", [&](const json& v, const std::string& f) {
    const std::vector<float> c = numbersAt(v, f, 3, 3, "a color [r, g, b]");
    stage.environment.color = {c[0], c[1], c[2], 1.0f};
  });
  set("ground",
      [&](const json& v, const std::string& f) { stage.objects.ground = booleanAt(v, f); });
  set("secondSphere",
      [&](const json& v, const std::string& f) { stage.objects.secondSphere = booleanAt(v, f); });
  const auto integer = [](const json& v, const std::string& f, int least, int most) {
    // Both bounds are ints, so a number that integerAt lets through fits the cast.
    return static_cast<int>(integerAt(v, f, least, most));
  };
  RenderSettings& render = stage.render;
  set("width", [&](const json& v, const std::string& f) {
    render.width = integer(v, f, 1, kLargestPageSide);
  });
  set("height", [&](const json& v, const std::string& f) {
    render.height = integer(v, f, 1, kLargestPageSide);
  });
  set("samplesPerPixel", [&](const json& v, const std::string& f) {
    render.samplesPerPixel = integer(v, f, 1, kMostSamplesPerPixel);
  });
  set("depth", [&](const json& v, const std::string& f) {
    // Depth may be 0, where the sizes and the sample count start at 1.
    stage.depth = integer(v, f, 0, kDeepestReflection);
  });
}

}  // namespace

// Gives the double that a float's shortest decimal stands for. Widening 0.1f directly would show
// 0.10000000149011612 in the JSON, while going through the text "0.1" gives 0.1. floatAt relies on
// this to find the same float again.
double jsonNumber(float value) {
  char text[32];
  // Without a precision, to_chars writes the fewest digits that read back as the same float, well
  // under 32 characters. It adds no terminator, so one is set below for strtod.
  const auto written = std::to_chars(text, text + sizeof(text), value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

json sceneJson(const decl::Scene& scene, const std::string& material, const ElementIds* ids) {
  json instances = json::array();
  for (const decl::Instance& instance : scene.instances) {
    const decl::Declaration* declaration = scene.findDeclaration(instance.declaration);
    // The instance itself has no parameter type, hence the null; membersJson gives each argument
    // its own type and adds its name to the place.
    const Written at{nullptr, ids, {instance.name}};
    instances.push_back(
        {{"name", instance.name},
         {"shader", instance.declaration},
         {"arguments",
          membersJson(instance.arguments,
                      declaration != nullptr ? &declaration->parameters : nullptr, at)}});
  }
  return {{"material", material}, {"instances", instances}};
}

// Writes the same keys that applyStageJson accepts, so a stage sent out can be sent back; a key
// added to one belongs in the other. The color goes without its alpha, which reading sets to 1.
json stageJson(const StageDescription& stage) {
  const Rgba& c = stage.environment.color;
  return {{"object", stage.objects.object},
          {"environment", stage.environment.kind},
          {"environmentColor", {jsonNumber(c.r), jsonNumber(c.g), jsonNumber(c.b)}},
          {"ground", stage.objects.ground},
          {"secondSphere", stage.objects.secondSphere},
          {"width", stage.render.width},
          {"height", stage.render.height},
          {"samplesPerPixel", stage.render.samplesPerPixel},
          {"depth", stage.depth}};
}

json documentJson(const Document& document) {
  return {{"scene", sceneJson(document.scene, document.material, &document.ids)},
          {"stage", stageJson(document.stage)}};
}

// Parameters are written as an array, which keeps the order they are declared in, while the
// declarations are looked up by name.
json declarationsJson(const decl::Scene& scene) {
  json declarations = json::object();
  for (const decl::Declaration& declaration : scene.declarations) {
    json parameters = json::array();
    for (const decl::Parameter& parameter : declaration.parameters) {
      parameters.push_back(parameterJson(parameter));
    }
    declarations[declaration.name] = parameters;
  }
  return declarations;
}

// Applies the scene before the stage, and either may be missing. A fault in the stage is thrown
// after the scene has been changed, so a caller that wants all or nothing must pass a copy.
void applyDocumentJson(const json& body, const StageChoices& choices,
                       const std::string& materialShader, Document& document) {
  if (!body.is_object()) throw RequestError("the body must be a JSON object");
  // The empty path stands for the body, so an unknown key is reported by its bare name.
  onlyKnownKeys(body, {"scene", "stage"}, "");
  if (body.contains("scene")) applySceneJson(body["scene"], materialShader, document);
  if (body.contains("stage")) applyStageJson(body["stage"], choices, document.stage);
}

}  // namespace nqp::live
