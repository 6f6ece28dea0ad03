#include "preview/renderer/shadingChange.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace nqp {

namespace {

// An object known by its address, as the key keeps it.
std::uintptr_t identityOf(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

// Appends values to the key: numbers, function pointers and floats by their
// bits, strings with their length.
class KeyBytes {
 public:
  template <typename T>
  KeyBytes& operator<<(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const char*>(&value);
    bytes_.append(bytes, sizeof(T));
    return *this;
  }
  KeyBytes& operator<<(const std::string& text) {
    *this << text.size();
    bytes_.append(text);
    return *this;
  }
  KeyBytes& operator<<(const Vec3& v) { return *this << v.x << v.y << v.z; }
  KeyBytes& operator<<(const Rgba& c) { return *this << c.r << c.g << c.b << c.a; }

  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Each structure bound field by field: a field added to one of them stops
// this from compiling until it is placed in the key or named as moving no
// ray.
void addDescription(KeyBytes& key, const StageDescription& description) {
  const auto& [objects, environment, camera, render, depth, sampleFalloff] = description;
  const auto& [object, objectFile, ground, secondSphere] = objects;
  const auto& [kind, color, imageFile] = environment;
  const auto& [position, lookAt, verticalFovDegrees] = camera;
  // The thread count and the progress interval move no ray.
  const auto& [width, height, samplesPerPixel, threads, progressInterval] = render;
  static_cast<void>(threads);
  static_cast<void>(progressInterval);
  key << object << objectFile << ground << secondSphere << kind << color << imageFile << position
      << lookAt << verticalFovDegrees << width << height << samplesPerPixel << depth
      << sampleFalloff;
}

void addContext(KeyBytes& key, const RenderContext& context) {
  // The camera, the environment, the depth and the falloff are made from
  // the description, and the material is the bound instances' (below); the
  // stage is kept while its objects stay, so its identity is what matters.
  // Timing and the tracing move no ray.
  const auto& [stage, material, camera, environment, maxDepth, sampleFalloff, timeShaders,
               tracing] = context;
  static_cast<void>(material);
  static_cast<void>(camera);
  static_cast<void>(environment);
  static_cast<void>(timeShaders);
  static_cast<void>(tracing);
  key << identityOf(stage) << maxDepth << sampleFalloff;
}

// Who each instance is: its name, what runs it and its bit. What it reads
// (its declaration, block and attachments) is its values, compared apart;
// where its calls are counted is the library's, whose identity is keyed.
void addInstance(KeyBytes& key, const ShaderInstance& instance) {
  const auto& [name, declaration, helper, library, block, attached, recordBit, pulse] = instance;
  static_cast<void>(declaration);
  static_cast<void>(block);
  static_cast<void>(attached);
  static_cast<void>(pulse);
  key << name << helper << library << recordBit;
}

void addShaders(KeyBytes& key, const BoundShaders& shaders) {
  key << identityOf(&shaders.library()) << shaders.material().name << shaders.instances().size();
  std::vector<const ShaderInstance*> byName;
  for (const auto& bound : shaders.instances()) byName.push_back(bound.second.get());
  std::sort(byName.begin(), byName.end(),
            [](const ShaderInstance* a, const ShaderInstance* b) { return a->name < b->name; });
  for (const ShaderInstance* instance : byName) addInstance(key, *instance);
}

bool sameBytes(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

// Pairs the attachments by index, so the same ones in another order count as a difference.
bool sameAttachments(const decl::ParameterBlock& a, const decl::ParameterBlock& b) {
  if (a.attachments().size() != b.attachments().size()) return false;
  for (std::size_t i = 0; i < a.attachments().size(); ++i) {
    const decl::AttachedParameter& x = a.attachments()[i];
    const decl::AttachedParameter& y = b.attachments()[i];
    if (x.offset != y.offset || x.kind != y.kind || x.instance != y.instance) return false;
  }
  return true;
}

// Anything a call of the instance reads: its values (arrays, and so their
// lengths, included) and what is attached where.
bool sameValues(const ShaderInstance& a, const ShaderInstance& b) {
  return decl::sameDeclaration(a.declaration, b.declaration) && a.block.size() == b.block.size() &&
         a.block.ghostOffset() == b.block.ghostOffset() && sameAttachments(a.block, b.block) &&
         sameBytes(a.block.data(), b.block.data(), a.block.size());
}

}  // namespace

std::string recordKey(const RenderSetup& setup) {
  KeyBytes key;
  addDescription(key, setup.description);
  addContext(key, setup.context);
  addShaders(key, *setup.shaders);
  return key.take();
}

std::optional<std::uint32_t> changedInstances(const RenderSetup& before, const RenderSetup& after) {
  if (recordKey(before) != recordKey(after)) return std::nullopt;
  std::uint32_t changed = 0;
  for (const auto& [name, instance] : after.shaders->instances()) {
    if (!sameValues(*before.shaders->find(name), *instance)) changed |= instance->recordBit;
  }
  return changed;
}

}  // namespace nqp
