/*
 * Turns one instance of a scene, and what it depends on, back into text. A walk over the
 * attachments first gathers the names that can be reached, then a pass over the scene writes a
 * block for each instance whose name was gathered. Values are written by recursion: argumentText()
 * picks the form, and the struct and array writers call it again for their contents. The functions
 * share no state, so the output depends on the arguments alone.
 */
#include "preview/live/miText.h"

#include <charconv>
#include <set>
#include <vector>

namespace nqp::live {

namespace {

// A backslash goes before quotes and backslashes, so that a name holding them cannot end its
// string early: a"b becomes "a\"b". Other characters, line breaks included, pass through
// unchanged.
std::string quoted(const std::string& text) {
  std::string written = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') written += '\\';
    written += c;
  }
  return written + "\"";
}

std::string number(float value) {
  char text[32];
  // Without a precision, to_chars picks the shortest round-trip form and ignores the locale: 0.1f
  // gives 0.1, never 0,1. 32 characters hold any float in that form, so the error code is not
  // looked at.
  const auto written = std::to_chars(text, text + sizeof(text), value);
  return {text, written.ptr};
}

std::string valueText(const decl::Value& value) {
  switch (decl::kindOf(value)) {
    case decl::Kind::Boolean:
      return std::get<bool>(value) ? "on" : "off";
    case decl::Kind::Integer:
      return std::to_string(std::get<std::int32_t>(value));
    case decl::Kind::Scalar:
      return number(std::get<float>(value));
    case decl::Kind::Color: {
      const auto& c = std::get<decl::Color>(value);
      std::string text = number(c.r) + " " + number(c.g) + " " + number(c.b);
      // Three numbers read as alpha 1.
      return c.a == 1.0f ? text : text + " " + number(c.a);
    }
    // Kinds not listed above must hold a Vector, since std::get throws std::bad_variant_access on
    // anything else; a new kind needs its own case.
    default: {
      const auto& v = std::get<decl::Vector>(value);
      return number(v.x) + " " + number(v.y) + " " + number(v.z);
    }
  }
}

std::string argumentText(const decl::ArgumentValue& value, const std::string& indent);

// Struct members on one line: { "position" 0.5, "color" 1 0 0 }.
std::string structText(const decl::StructArgument& structure, const std::string& indent) {
  if (structure.members.empty()) return "{}";
  std::string text = "{ ";
  for (std::size_t i = 0; i < structure.members.size(); ++i) {
    const decl::Argument& member = structure.members[i];
    // Members stay on the current line, so the indent is handed on unchanged and an array among
    // them closes level with that line.
    text += (i > 0 ? ", " : "") + quoted(member.name) + " " + argumentText(member.value, indent);
  }
  return text + " }";
}

// Array elements one to a line.
std::string arrayText(const decl::ArrayArgument& array, const std::string& indent) {
  if (array.elements.empty()) return "[]";
  // At an indent of 8 spaces the elements start after 12 and the closing bracket after 8; an array
  // inside an array steps in by 4 more.
  const std::string inner = indent + "    ";
  std::string text = "[\n";
  for (std::size_t i = 0; i < array.elements.size(); ++i) {
    text += inner + argumentText(array.elements[i], inner) +
            (i + 1 < array.elements.size() ? ",\n" : "\n");
  }
  return text + indent + "]";
}

std::string argumentText(const decl::ArgumentValue& value, const std::string& indent) {
  if (const auto* single = std::get_if<decl::Value>(&value.content)) return valueText(*single);
  // Only the name is written here. The attached instance gets its own block through
  // collectAttached(), which therefore has to look into the same kinds of content as this
  // function.
  if (const auto* attachment = std::get_if<decl::Attachment>(&value.content)) {
    return "= " + quoted(attachment->instance);
  }
  if (const auto* structure = std::get_if<decl::StructArgument>(&value.content)) {
    return structText(*structure, indent);
  }
  return arrayText(std::get<decl::ArrayArgument>(value.content), indent);
}

std::string instanceBlock(const decl::Instance& instance) {
  std::string text = "shader " + quoted(instance.name) + "\n    " + quoted(instance.declaration);
  if (instance.arguments.empty()) return text + " ()\n";
  const std::string indent = "        ";
  text += " (\n";
  for (std::size_t i = 0; i < instance.arguments.size(); ++i) {
    const decl::Argument& argument = instance.arguments[i];
    text += indent + quoted(argument.name) + " " + argumentText(argument.value, indent) +
            (i + 1 < instance.arguments.size() ? ",\n" : "\n");
  }
  return text + "    )\n";
}

// Appends names in the order met and keeps duplicates; usedInstances() drops those.
void collectAttached(const decl::ArgumentValue& value, std::vector<std::string>& names) {
  if (const auto* attachment = std::get_if<decl::Attachment>(&value.content)) {
    names.push_back(attachment->instance);
  } else if (const auto* structure = std::get_if<decl::StructArgument>(&value.content)) {
    for (const decl::Argument& member : structure->members) collectAttached(member.value, names);
  } else if (const auto* array = std::get_if<decl::ArrayArgument>(&value.content)) {
    for (const decl::ArgumentValue& element : array->elements) collectAttached(element, names);
  }
}

// The material and every instance it reaches through attachments.
std::set<std::string> usedInstances(const decl::Scene& scene, const std::string& material) {
  std::set<std::string> used;
  std::vector<std::string> pending{material};
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    const decl::Instance* instance = scene.findInstance(name);
    // Names the scene does not hold are skipped. The failed insert of a name already seen ends
    // cycles and repeats: if A uses B and C, and both use D, then D is pending twice but expanded
    // once.
    if (instance == nullptr || !used.insert(name).second) continue;
    for (const decl::Argument& argument : instance->arguments) {
      collectAttached(argument.value, pending);
    }
  }
  return used;
}

}  // namespace

std::string instanceText(const decl::Scene& scene, const std::string& material,
                         const std::string& includeName) {
  const std::set<std::string> used = usedInstances(scene, material);
  std::string text = "$include " + quoted(includeName) + "\n";
  // The set is sorted by name, so the loop runs over the scene to keep its order. An unknown
  // material leaves the $include line alone.
  for (const decl::Instance& instance : scene.instances) {
    if (used.count(instance.name) != 0) text += "\n" + instanceBlock(instance);
  }
  return text;
}

}  // namespace nqp::live
