/*
 * Turns a scene file into shader instances ready to run. The scene is read and its material
 * chosen, then bind() works down from the material through its attachments, giving each instance a
 * parameter block, a function and pointers to the instances attached to it. At render time shade()
 * runs an instance's function on its block, and attachedAt() leads from a parameter's address to
 * the instance that supplies its value. Faults are thrown, so a BoundShaders that exists is
 * completely bound.
 */
#include "preview/renderer/shaderInstance.h"

#include <algorithm>
#include <stdexcept>

#include "decl/error.h"
#include "decl/inQuotes.h"
#include "decl/layout.h"
#include "decl/reader.h"
#include "preview/base/limits.h"
#include "preview/io/namedFile.h"

namespace nqp {

namespace {

// The library's own declarations are what its shaders read: a scene that
// declares one of them otherwise would hand them blocks laid out for
// something else.
void checkAgainstLibrary(const decl::Scene& scene, const ShaderLibrary& library) {
  for (const decl::Declaration& declared : scene.declarations) {
    const decl::Declaration* own = library.declaration(declared.name);
    // A shader the library does not declare, such as a helper, has nothing to differ from and
    // passes.
    if (own != nullptr && !decl::sameDeclaration(declared, *own)) {
      throw decl::Error(declared.where, "declaration of " + decl::inQuotes(declared.name) +
                                            " differs from the library's own (" +
                                            library.declarationFile().filename().string() +
                                            "), declared at " + decl::toString(own->where));
    }
  }
}

}  // namespace

// A scene file may be a pipe (nqpreview <(make-scene)), read as the
// stream it is; any other is read by the reader, which reads regular files.
decl::Result<decl::Scene> parseSceneFile(const ShadingSetup& setup,
                                         const decl::IncludeResolver& resolver,
                                         const decl::Scene& helpers) {
  if (!isFifo(setup.sceneFile)) return decl::parseFile(setup.sceneFile, resolver, helpers);
  // Nothing comes back both when reading fails and when the text is over the limit, so the message
  // below names both causes. The shift by 20 there turns bytes into MiB.
  const std::optional<std::string> text = fifoText(setup.sceneFile, kMostPipedSceneBytes);
  if (!text) {
    return decl::Error({setup.sceneFile.string(), 1, 1},
                       "cannot read the scene from the pipe, or it brings more than " +
                           std::to_string(kMostPipedSceneBytes >> 20) + " MiB");
  }
  return decl::parseText(*text, setup.sceneFile.string(), resolver, helpers);
}

decl::Scene readShadingScene(const ShadingSetup& setup) {
  const decl::FileIncludeResolver resolver(setup.includeDirectories);
  // The helpers come first, because the scene is parsed with their declarations at hand.
  decl::Result<decl::Scene> helpers = decl::parseFile(setup.helpersFile, resolver);
  if (!helpers) throw helpers.error();
  decl::Result<decl::Scene> scene = parseSceneFile(setup, resolver, helpers.value());
  if (!scene) throw scene.error();
  // Must come before any binding: bind() follows attachments recursively and has no guard of its
  // own against a cycle.
  if (const auto fault = decl::checkAttachments(scene.value())) throw *fault;
  return std::move(scene).value();
}

const decl::Instance& chosenMaterial(const decl::Scene& scene, const ShadingSetup& setup) {
  const std::string file = setup.sceneFile.string();
  if (!setup.material.empty()) {
    const decl::Instance* named = scene.findInstance(setup.material);
    if (named == nullptr) throw std::runtime_error(file + ": no shader instance " + setup.material);
    return *named;
  }
  // Searched from the back, so that of several instances of the library's shader the one declared
  // last is taken.
  for (auto it = scene.instances.rbegin(); it != scene.instances.rend(); ++it) {
    if (it->declaration == setup.libraryShader) return *it;
  }
  throw std::runtime_error(file + ": no instance of " + setup.libraryShader + " to render");
}

const ShaderInstance* ShaderInstance::attachedAt(const void* parameter) const {
  const auto* start = static_cast<const char*>(block.data());
  const auto* at = static_cast<const char*>(parameter);
  // A shader may ask about an address outside its block, such as a local variable's. That is no
  // attached parameter, and no offset must be computed from it.
  if (at < start || at >= start + block.size()) return nullptr;
  const decl::AttachedParameter* found = block.findAttachment(static_cast<std::size_t>(at - start));
  if (found == nullptr) return nullptr;
  // The entry's place among the block's attachments is its index here too, as bind() fills both in
  // the same order: the third attachment is run by attached[2].
  return attached[static_cast<std::size_t>(found - block.attachments().data())];
}

miBoolean ShaderInstance::shade(void* result, miState* state) const {
  if (library != nullptr) {
    // Lives until the shader has returned, so that it spans the whole call.
    const LibraryCall call(pulse);
    return library(static_cast<miColor*>(result), state,
                   static_cast<nq_rampReflection_params*>(parameters()));
  }
  return helper(result, state, parameters());
}

// The scene's faults come before the library's.
BoundShaders::BoundShaders(const ShadingSetup& setup) {
  const decl::Scene scene = readShadingScene(setup);
  // A reference into the scene, which therefore has to live until bindMaterial() is done.
  const decl::Instance& material = chosenMaterial(scene, setup);
  library_ = std::make_shared<ShaderLibrary>(setup.library.string(), setup.libraryProbe());
  bindMaterial(scene, material);
}

BoundShaders::BoundShaders(const decl::Scene& scene, std::shared_ptr<const ShaderLibrary> library,
                           const ShadingSetup& setup)
    : library_(std::move(library)) {
  bindMaterial(scene, chosenMaterial(scene, setup));
}

// The shared end of both constructors. Declarations are compared before any block is laid out by
// them, and the record bits wait until every instance is bound, since they depend on the full set
// of names.
void BoundShaders::bindMaterial(const decl::Scene& scene, const decl::Instance& material) {
  checkAgainstLibrary(scene, *library_);
  material_ = &bind(scene, material);
  assignRecordBits();
  // Rendering reads the material's result as a color, so any other return kind is refused here.
  // Attached instances may return other kinds.
  if (material_->declaration.returnKind != decl::Kind::Color) {
    throw decl::Error(material.where,
                      material.name + " does not return a color and cannot shade a surface");
  }
}

// The map's order is unspecified, so the instances are sorted by name first; the same set of names
// then gets the same bits on every run.
void BoundShaders::assignRecordBits() {
  std::vector<ShaderInstance*> byName;
  for (const auto& [name, instance] : instances_) byName.push_back(instance.get());
  std::sort(byName.begin(), byName.end(),
            [](const ShaderInstance* a, const ShaderInstance* b) { return a->name < b->name; });
  constexpr std::size_t kLastBit = 31;
  for (std::size_t i = 0; i < byName.size(); ++i) {
    // Capping the index keeps the shift within 32 bits: with 33 instances, the last two both get
    // bit 31.
    byName[i]->recordBit = std::uint32_t{1} << std::min(i, kLastBit);
  }
}

const ShaderInstance* BoundShaders::find(const std::string& name) const {
  const auto found = instances_.find(name);
  return found == instances_.end() ? nullptr : found->second.get();
}

// Sets either the helper or the library function, never both; shade() and fromLibrary() tell the
// two apart by which is set.
void BoundShaders::bindFunction(ShaderInstance& bound, const decl::Declaration& declaration,
                                const decl::Instance& instance) {
  if (isHelperName(declaration.name)) {
    bound.helper = helperShader(declaration);
    if (bound.helper != nullptr) return;
    throw decl::Error(instance.where, "nqpreview provides no helper shader " + declaration.name);
  }
  // A declaration without a version line declares version 1.
  bound.library = library_->entryPoint(declaration.name, declaration.version.value_or(1));
  bound.pulse = library_->pulse();
}

// A helper's declaration is nqpreview's own; any other shader is bound as its
// library declares it.
const decl::Declaration& BoundShaders::declarationToBind(const decl::Scene& scene,
                                                         const decl::Instance& instance) const {
  const decl::Declaration* declared = scene.findDeclaration(instance.declaration);
  if (declared == nullptr) {
    throw decl::Error(instance.where, "no shader " + instance.declaration + " is declared");
  }
  // Asked before the library is, which need not declare the helpers and would be reported as
  // lacking them.
  if (isHelperName(declared->name)) return *declared;
  const decl::Declaration* own = library_->declaration(declared->name);
  if (own == nullptr) {
    throw std::runtime_error(library_->path() + ": " + library_->declarationFile().string() +
                             " declares no shader " + declared->name);
  }
  return *own;
}

// Binds the instance and, first, everything attached to it; attachment
// cycles were ruled out when the scene was read.
ShaderInstance& BoundShaders::bind(const decl::Scene& scene, const decl::Instance& instance) {
  // An instance attached in several places is bound once and shared. The cast is sound because the
  // map owns its instances as non-const objects.
  if (const ShaderInstance* done = find(instance.name)) return const_cast<ShaderInstance&>(*done);
  const decl::Declaration& declaration = declarationToBind(scene, instance);
  decl::Result<decl::ParameterBlock> block = decl::buildParameterBlock(declaration, instance);
  if (!block) throw block.error();
  // The shader reads as much as its declaration lays out, whatever was set.
  if (block.value().blockSize() < decl::layoutOf(declaration).size) {
    throw std::logic_error(decl::toString(instance.where) + ": the parameter block of " +
                           instance.name + " is smaller than its declaration lays out");
  }

  auto bound = std::make_unique<ShaderInstance>();
  bound->name = instance.name;
  bound->declaration = declaration;
  bindFunction(*bound, declaration, instance);
  bound->block = std::move(block).value();
  for (const decl::AttachedParameter& attachment : bound->block.attachments()) {
    const decl::Instance* target = scene.findInstance(attachment.instance);
    if (target == nullptr) {
      throw decl::Error(
          instance.where,
          attachment.path + " is attached to the unknown shader instance " + attachment.instance);
    }
    // Pushed in the order of the block's attachments, which attachedAt() relies on.
    bound->attached.push_back(&bind(scene, *target));
  }
  // Taken before the pointer is moved into the map. The instance itself stays where it is on the
  // heap, so this reference and those in other instances' attached lists outlast any rehash.
  ShaderInstance& done = *bound;
  instances_.emplace(instance.name, std::move(bound));
  return done;
}

}  // namespace nqp
