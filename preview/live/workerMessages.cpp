/*
 * Turns the scenes, stages, setups, jobs and faults that pass between the session and its worker
 * into JSON and back, and moves pictures and rows of floats through files in memory. The functions
 * come in pairs, one writing and one reading the same keys, so a change to one needs the same
 * change in the other. Small values nest into larger ones: a setup holds a scene, a scene its
 * declarations and instances, and those their parameters, arguments and positions. Readers use
 * at(), which throws when a key is missing, whereas optional parts are left out by the writer and
 * looked for with contains(). Bulk data goes by descriptor, with only its size in the JSON.
 */
#include "preview/live/workerMessages.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "decl/error.h"
#include "preview/base/floatBits.h"
#include "preview/base/limits.h"
#include "preview/io/memoryFile.h"
#include "preview/live/refinement.h"
#include "preview/live/requestError.h"

namespace nqp::live {

namespace {

// ---- floats, vectors and positions ----

Wire bitsWire(std::initializer_list<float> values) {
  // Floats cross as whole numbers holding their bits, not as decimals, so a value comes back
  // exactly, and so do infinities and NaN, for which JSON has no number.
  Wire bits = Wire::array();
  for (const float value : values) bits.push_back(bitsOf(value));
  return bits;
}

// Both the index and the type are checked by the JSON library: too short a list or an entry that
// is no number throws.
float floatAt(const Wire& bits, std::size_t index) {
  return floatOf(bits.at(index).get<std::uint32_t>());
}

Wire vectorWire(Vec3 v) { return bitsWire({v.x, v.y, v.z}); }
Vec3 vectorOf(const Wire& bits) { return {floatAt(bits, 0), floatAt(bits, 1), floatAt(bits, 2)}; }

Wire positionWire(const decl::Position& at) { return {at.file, at.line, at.column}; }
decl::Position positionOf(const Wire& wire) {
  return {wire.at(0).get<std::string>(), wire.at(1).get<int>(), wire.at(2).get<int>()};
}

// ---- values ----

Wire valueWire(const decl::Value& value) {
  // The key names the type, because the number cannot: a scalar's bits are a whole number too, so
  // {"scalar":5} and {"integer":5} are different values.
  switch (decl::kindOf(value)) {
    case decl::Kind::Boolean:
      return {{"boolean", std::get<bool>(value)}};
    case decl::Kind::Integer:
      return {{"integer", std::get<std::int32_t>(value)}};
    case decl::Kind::Scalar:
      return {{"scalar", bitsOf(std::get<float>(value))}};
    case decl::Kind::Color: {
      const auto& c = std::get<decl::Color>(value);
      return {{"color", bitsWire({c.r, c.g, c.b, c.a})}};
    }
    // What is left is taken as a vector; std::get throws should the value hold another type.
    default: {
      const auto& v = std::get<decl::Vector>(value);
      return {{"vector", bitsWire({v.x, v.y, v.z})}};
    }
  }
}

decl::Value valueOf(const Wire& wire) {
  if (wire.contains("boolean")) return wire.at("boolean").get<bool>();
  if (wire.contains("integer")) return wire.at("integer").get<std::int32_t>();
  if (wire.contains("scalar")) return floatOf(wire.at("scalar").get<std::uint32_t>());
  if (wire.contains("color")) {
    const Wire& c = wire.at("color");
    return decl::Color{floatAt(c, 0), floatAt(c, 1), floatAt(c, 2), floatAt(c, 3)};
  }
  // With no other key found it must be a vector; at() throws when that is missing too.
  const Wire& v = wire.at("vector");
  return decl::Vector{floatAt(v, 0), floatAt(v, 1), floatAt(v, 2)};
}

// ---- declarations ----

Wire parameterWire(const decl::Parameter& parameter);

// Calls parameterWire() for the members, which calls back for each member's type, so nested
// structs and arrays go to whatever depth they have. A type without members still writes an empty
// list, as typeOf() expects the key.
Wire typeWire(const decl::ParameterType& type) {
  Wire members = Wire::array();
  for (const decl::Parameter& member : type.members) members.push_back(parameterWire(member));
  Wire wire = {{"kind", static_cast<int>(type.kind)}, {"members", members}};
  // Written only where there is an element type; typeOf() leaves the pointer null when the key is
  // absent.
  if (type.element) wire["element"] = typeWire(*type.element);
  return wire;
}

Wire parameterWire(const decl::Parameter& parameter) {
  Wire wire = {{"name", parameter.name},
               {"type", typeWire(parameter.type)},
               {"where", positionWire(parameter.where)}};
  if (parameter.defaultValue) wire["default"] = valueWire(*parameter.defaultValue);
  return wire;
}

decl::Parameter parameterOf(const Wire& wire);

// The mirror of typeWire(), recursing through parameterOf() in the same way. Its depth follows
// that of the JSON, which WorkerChannel::receive() bounds for a message that came over the
// channel.
decl::ParameterType typeOf(const Wire& wire) {
  decl::ParameterType type;
  type.kind = static_cast<decl::Kind>(wire.at("kind").get<int>());
  for (const Wire& member : wire.at("members")) type.members.push_back(parameterOf(member));
  if (wire.contains("element")) {
    type.element = std::make_shared<const decl::ParameterType>(typeOf(wire.at("element")));
  }
  return type;
}

decl::Parameter parameterOf(const Wire& wire) {
  decl::Parameter parameter;
  parameter.name = wire.at("name").get<std::string>();
  parameter.type = typeOf(wire.at("type"));
  parameter.where = positionOf(wire.at("where"));
  // A missing key leaves the parameter without a default, which differs from a default of 0 or
  // false.
  if (wire.contains("default")) parameter.defaultValue = valueOf(wire.at("default"));
  return parameter;
}

Wire declarationWire(const decl::Declaration& declaration) {
  Wire parameters = Wire::array();
  for (const decl::Parameter& parameter : declaration.parameters) {
    parameters.push_back(parameterWire(parameter));
  }
  // Kinds cross as the numbers of their enumerators, so both processes must be built with the same
  // order of decl::Kind.
  Wire wire = {{"name", declaration.name},
               {"returns", static_cast<int>(declaration.returnKind)},
               {"parameters", parameters},
               {"apply", declaration.applyKinds},
               {"where", positionWire(declaration.where)}};
  if (declaration.version) wire["version"] = *declaration.version;
  return wire;
}

decl::Declaration declarationOf(const Wire& wire) {
  decl::Declaration declaration;
  declaration.name = wire.at("name").get<std::string>();
  declaration.returnKind = static_cast<decl::Kind>(wire.at("returns").get<int>());
  for (const Wire& parameter : wire.at("parameters")) {
    declaration.parameters.push_back(parameterOf(parameter));
  }
  declaration.applyKinds = wire.at("apply").get<std::vector<std::string>>();
  declaration.where = positionOf(wire.at("where"));
  if (wire.contains("version")) declaration.version = wire.at("version").get<std::int32_t>();
  return declaration;
}

// ---- instances ----

Wire argumentWire(const decl::Argument& argument);

// One of four keys tells which form the argument takes: "value" for a single value, "attach" for
// another instance's name and the position of the reference, "members" for a struct, "elements"
// for an array. Structs and arrays recurse. Empty ones still write their key with an empty list,
// so an empty struct does not come back as an array.
Wire argumentValueWire(const decl::ArgumentValue& value) {
  Wire wire = {{"where", positionWire(value.where)}};
  if (const auto* single = std::get_if<decl::Value>(&value.content)) {
    wire["value"] = valueWire(*single);
  } else if (const auto* attachment = std::get_if<decl::Attachment>(&value.content)) {
    wire["attach"] = {attachment->instance, positionWire(attachment->where)};
  } else if (const auto* members = std::get_if<decl::StructArgument>(&value.content)) {
    Wire list = Wire::array();
    for (const decl::Argument& member : members->members) list.push_back(argumentWire(member));
    wire["members"] = list;
  } else {
    Wire list = Wire::array();
    for (const decl::ArgumentValue& element :
         std::get<decl::ArrayArgument>(value.content).elements) {
      list.push_back(argumentValueWire(element));
    }
    wire["elements"] = list;
  }
  return wire;
}

// "value" appears on two levels: an integer argument of 3 is
// {"name":...,"value":{"where":...,"value":{"integer":3}},"where":...}. The outer one holds
// whatever argumentValueWire() wrote, the inner one only a single value.
Wire argumentWire(const decl::Argument& argument) {
  return {{"name", argument.name},
          {"value", argumentValueWire(argument.value)},
          {"where", positionWire(argument.where)}};
}

decl::Argument argumentOf(const Wire& wire);

// Tries the keys in the order the writer chooses among them; the array comes last, where a missing
// "elements" throws.
decl::ArgumentValue argumentValueOf(const Wire& wire) {
  decl::ArgumentValue value;
  value.where = positionOf(wire.at("where"));
  if (wire.contains("value")) {
    value.content = valueOf(wire.at("value"));
  } else if (wire.contains("attach")) {
    const Wire& attach = wire.at("attach");
    value.content = decl::Attachment{attach.at(0).get<std::string>(), positionOf(attach.at(1))};
  } else if (wire.contains("members")) {
    decl::StructArgument members;
    for (const Wire& member : wire.at("members")) members.members.push_back(argumentOf(member));
    value.content = std::move(members);
  } else {
    decl::ArrayArgument elements;
    for (const Wire& element : wire.at("elements")) {
      elements.elements.push_back(argumentValueOf(element));
    }
    value.content = std::move(elements);
  }
  return value;
}

// Filled by position, so the order of the three must stay that of decl::Argument's members.
decl::Argument argumentOf(const Wire& wire) {
  return {wire.at("name").get<std::string>(), argumentValueOf(wire.at("value")),
          positionOf(wire.at("where"))};
}

// The declaration goes as its name only; the declarations themselves are written apart, by
// sceneWire().
Wire instanceWire(const decl::Instance& instance) {
  Wire arguments = Wire::array();
  for (const decl::Argument& argument : instance.arguments) {
    arguments.push_back(argumentWire(argument));
  }
  return {{"name", instance.name},
          {"declaration", instance.declaration},
          {"arguments", arguments},
          {"where", positionWire(instance.where)}};
}

decl::Instance instanceOf(const Wire& wire) {
  decl::Instance instance;
  instance.name = wire.at("name").get<std::string>();
  instance.declaration = wire.at("declaration").get<std::string>();
  for (const Wire& argument : wire.at("arguments")) {
    instance.arguments.push_back(argumentOf(argument));
  }
  instance.where = positionOf(wire.at("where"));
  return instance;
}

// ---- the stage ----

Wire stageWire(const StageDescription& stage) {
  // The stage is flattened into one object without groups, so the keys must be distinct across
  // objects, environment, camera and render: "environment" is the kind, and its colour and file
  // have longer names.
  const Rgba& c = stage.environment.color;
  return {{"object", stage.objects.object},
          {"objectFile", stage.objects.objectFile},
          {"ground", stage.objects.ground},
          {"secondSphere", stage.objects.secondSphere},
          {"environment", stage.environment.kind},
          {"environmentColor", bitsWire({c.r, c.g, c.b, c.a})},
          {"environmentFile", stage.environment.imageFile},
          {"cameraPosition", vectorWire(stage.camera.position)},
          {"cameraLookAt", vectorWire(stage.camera.lookAt)},
          {"fov", bitsOf(stage.camera.verticalFovDegrees)},
          {"width", stage.render.width},
          {"height", stage.render.height},
          {"samplesPerPixel", stage.render.samplesPerPixel},
          {"threads", stage.render.threads},
          {"depth", stage.depth},
          {"sampleFalloff", stage.sampleFalloff}};
}

// Each key is required. A field added to the stage but not to both functions would keep its
// default here without any fault.
StageDescription stageOfWire(const Wire& wire) {
  StageDescription stage;
  stage.objects.object = wire.at("object").get<std::string>();
  stage.objects.objectFile = wire.at("objectFile").get<std::string>();
  stage.objects.ground = wire.at("ground").get<bool>();
  stage.objects.secondSphere = wire.at("secondSphere").get<bool>();
  stage.environment.kind = wire.at("environment").get<std::string>();
  const Wire& c = wire.at("environmentColor");
  stage.environment.color = {floatAt(c, 0), floatAt(c, 1), floatAt(c, 2), floatAt(c, 3)};
  stage.environment.imageFile = wire.at("environmentFile").get<std::string>();
  stage.camera.position = vectorOf(wire.at("cameraPosition"));
  stage.camera.lookAt = vectorOf(wire.at("cameraLookAt"));
  stage.camera.verticalFovDegrees = floatOf(wire.at("fov").get<std::uint32_t>());
  stage.render.width = wire.at("width").get<int>();
  stage.render.height = wire.at("height").get<int>();
  stage.render.samplesPerPixel = wire.at("samplesPerPixel").get<int>();
  stage.render.threads = wire.at("threads").get<int>();
  stage.depth = wire.at("depth").get<int>();
  stage.sampleFalloff = wire.at("sampleFalloff").get<bool>();
  return stage;
}

// Widened before multiplying, so that a large picture does not overflow int; a 2 by 3 picture
// takes 6 times sizeof(Rgba).
std::size_t pixelBytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(Rgba);
}

// The bytes into a new file in memory, sealed: what the session reads of
// it can change no more.
Descriptor fileOf(const void* bytes, std::size_t size, const char* name) {
  // The order matters: sized, filled, then sealed. The mapping is a temporary that is gone before
  // the seal, as Linux refuses a seal against writing while a shared writable mapping is left.
  Descriptor file = memoryFile(name, size, true);
  // An empty file is not mapped, since mmap() refuses a length of 0.
  if (size > 0) std::memcpy(MappedFile::writable(file.get(), size).data(), bytes, size);
  sealMemoryFile(file.get());
  return file;
}

// The file's bytes, from a file that holds exactly `size` of them and can
// no longer shrink.
void copiedOut(int descriptor, void* into, std::size_t size, const char* what) {
  // The seal is asked for first, as a size read from an unsealed file could change right after. A
  // file cut short under a mapping would raise SIGBUS in the reader instead of an error it can
  // catch.
  if (!sizeIsSealed(descriptor) || fileSize(descriptor) != size) {
    throw WireFault(std::string(what) + " comes in a file that is not the size it should be");
  }
  if (size > 0) std::memcpy(into, MappedFile::readable(descriptor, size).data(), size);
}

}  // namespace

Wire sceneWire(const decl::Scene& scene) {
  Wire declarations = Wire::array();
  for (const decl::Declaration& declaration : scene.declarations) {
    declarations.push_back(declarationWire(declaration));
  }
  Wire instances = Wire::array();
  for (const decl::Instance& instance : scene.instances)
    instances.push_back(instanceWire(instance));
  return {{"declarations", declarations}, {"instances", instances}};
}

// Keeps the order of declarations and instances, as both lists are written and read from front to
// back.
decl::Scene sceneOfWire(const Wire& wire) {
  decl::Scene scene;
  for (const Wire& declaration : wire.at("declarations")) {
    scene.declarations.push_back(declarationOf(declaration));
  }
  for (const Wire& instance : wire.at("instances")) scene.instances.push_back(instanceOf(instance));
  return scene;
}

// Paths go as strings and durations as bare counts, which setupOfWire() reads as milliseconds. Of
// the library's waits only the probe's deadline is carried.
Wire setupWire(const WorkerSetup& setup) {
  const ShadingSetup& shading = setup.shading;
  return {{"library", shading.library.string()},
          {"shader", shading.libraryShader},
          {"probeProgram", shading.probeProgram.string()},
          {"probeDeadline", shading.libraryWaits.probeDeadline.count()},
          {"declarations", sceneWire(setup.declarations)},
          {"includeName", setup.includeName},
          {"shippedDeclaration", setup.shippedDeclaration},
          {"stage", stageWire(setup.stage)},
          {"recordBudget", setup.recordBudget},
          {"handHeld", setup.handHeld.count()},
          {"converged", setup.converged.count()}};
}

WorkerSetup setupOfWire(const Wire& wire) {
  WorkerSetup setup;
  setup.shading.library = wire.at("library").get<std::string>();
  setup.shading.libraryShader = wire.at("shader").get<std::string>();
  setup.shading.probeProgram = wire.at("probeProgram").get<std::string>();
  // The count has no unit in the message, so the unit here must match the one it was written in.
  setup.shading.libraryWaits.probeDeadline =
      std::chrono::milliseconds(wire.at("probeDeadline").get<std::int64_t>());
  setup.declarations = sceneOfWire(wire.at("declarations"));
  setup.includeName = wire.at("includeName").get<std::string>();
  setup.shippedDeclaration = wire.at("shippedDeclaration").get<std::string>();
  setup.stage = stageOfWire(wire.at("stage"));
  setup.recordBudget = wire.at("recordBudget").get<std::size_t>();
  setup.handHeld = std::chrono::milliseconds(wire.at("handHeld").get<std::int64_t>());
  setup.converged = std::chrono::milliseconds(wire.at("converged").get<std::int64_t>());
  return setup;
}

// Of the scene only the instances go along, not its declarations, which a worker has from its
// setup; this keeps each job small.
Wire jobWire(const WorkerJob& job) {
  Wire instances = Wire::array();
  for (const decl::Instance& instance : job.scene.instances) {
    instances.push_back(instanceWire(instance));
  }
  return {{"revision", job.revision},     {"material", job.material},
          {"instances", instances},       {"stage", stageWire(job.stage)},
          {"handMoving", job.handMoving}, {"checkRays", job.checkRays}};
}

// The scene that comes back has an empty list of declarations, so whoever uses the job has to
// supply them.
WorkerJob jobOfWire(const Wire& wire) {
  WorkerJob job;
  job.revision = wire.at("revision").get<std::uint64_t>();
  job.material = wire.at("material").get<std::string>();
  for (const Wire& instance : wire.at("instances")) {
    job.scene.instances.push_back(instanceOf(instance));
  }
  job.stage = stageOfWire(wire.at("stage"));
  job.handMoving = wire.at("handMoving").get<bool>();
  job.checkRays = wire.at("checkRays").get<bool>();
  return job;
}

// Finds the type by throwing the fault again and catching it, so the pointer must not be null. The
// specific types come before std::exception, which would otherwise take those derived from it and
// lose the field or the position.
Wire faultWire(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const RequestError& e) {
    return {{"request", e.what()}, {"field", e.field()}};
  } catch (const decl::Error& e) {
    return {{"declaration", e.message()}, {"where", positionWire(e.position())}};
  } catch (const std::exception& e) {
    // Only the message is left of other types: throwFault() raises them as std::runtime_error on
    // the far side.
    return {{"message", e.what()}};
  } catch (...) {
    return {{"message", "an unknown fault"}};
  }
}

// Does not return: it ends in the fault the message describes, or in a WireFault when the message
// cannot be read. The first key found decides the type, matching the keys faultWire() writes.
void throwFault(const Wire& wire) {
  try {
    if (wire.contains("request")) {
      throw RequestError(wire.at("request").get<std::string>(),
                         wire.at("field").get<std::string>());
    }
    if (wire.contains("declaration")) {
      throw decl::Error(positionOf(wire.at("where")), wire.at("declaration").get<std::string>());
    }
    throw std::runtime_error(wire.at("message").get<std::string>());
  } catch (const Wire::exception& e) {
    throw WireFault(std::string("a fault that does not read: ") + e.what());
  }
}

// Gives a whole number within the two bounds, both included, and throws WireFault otherwise: for a
// missing key, a string, or a number with a fraction part such as 3.0.
std::int64_t wireInteger(const Wire& message, const char* name, std::int64_t least,
                         std::int64_t most) {
  const auto found = message.find(name);
  if (found == message.end() || !found->is_number_integer() ||
      (found->is_number_unsigned() &&
       found->get<std::uint64_t>() > static_cast<std::uint64_t>(most)) ||
      found->get<std::int64_t>() < least || found->get<std::int64_t>() > most) {
    throw WireFault(std::string(name) + " is not a whole number from " + std::to_string(least) +
                    " to " + std::to_string(most));
  }
  return found->get<std::int64_t>();
}

// The size that goes in the message beside the descriptor of imageFile(), in the keys
// imageOfFile() reads.
Wire imageSize(const Image& image) { return {{"width", image.width}, {"height", image.height}}; }

// Copies width times height pixels, so the image's pixels must hold at least that many.
Descriptor imageFile(const Image& image) {
  return fileOf(image.pixels.data(), pixelBytes(image.width, image.height), "nqpreview picture");
}

Image imageOfFile(int descriptor, const Wire& size) {
  // Both sides are bounded before the picture is allocated, so the narrowing to int loses nothing
  // and a message cannot ask for a picture beyond the largest page side.
  const auto width = static_cast<int>(wireInteger(size, "width", 1, kLargestPageSide));
  const auto height = static_cast<int>(wireInteger(size, "height", 1, kLargestPageSide));
  Image image(width, height);
  // The file must hold exactly the bytes the two sides give; one pixel more or less is a
  // WireFault.
  copiedOut(descriptor, image.pixels.data(), pixelBytes(width, height), "a picture");
  return image;
}

// The file holds the bare floats with no count in front: 3 values make 12 bytes, and the reader
// has to know the 3 from elsewhere.
Descriptor floatsFile(const std::vector<float>& values) {
  return fileOf(values.data(), values.size() * sizeof(float), "nqpreview facing ratios");
}

// The count is what the caller expects, not what the file claims; a file of another length throws,
// and the values returned are a copy that no longer needs the descriptor.
std::vector<float> floatsOfFile(int descriptor, std::size_t count) {
  std::vector<float> values(count);
  copiedOut(descriptor, values.data(), count * sizeof(float), "a row of floats");
  return values;
}

// Takes just the three figures about the record out of the refinement's status; the rest of it is
// not sent here.
Wire recordWire(const RefinementStatus& status) {
  return {{"bytes", status.recordBytes},
          {"samples", status.recordSamples},
          {"frameSamples", status.frameSamples}};
}

RecordHeld recordOfWire(const Wire& wire) {
  // Filled by position: bytes, samples, then the frame's samples, in the order of RecordHeld's
  // members.
  return {wire.at("bytes").get<std::size_t>(), wire.at("samples").get<std::uint64_t>(),
          wire.at("frameSamples").get<std::uint64_t>()};
}

}  // namespace nqp::live
