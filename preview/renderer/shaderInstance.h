// Shader instances bound for rendering: each one's parameter block as the
// renderer lays it out, the function that shades with it, and the instances
// its attached parameters run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decl/block.h"
#include "decl/model.h"
#include "preview/renderer/helperShaders.h"
#include "preview/renderer/libraryWaits.h"
#include "preview/renderer/rampReflectionShader.h"
#include "preview/renderer/shaderLibrary.h"

namespace nqp {

struct ShaderInstance {
  std::string name;
  decl::Declaration declaration;
  HelperFunction helper = nullptr;           // a helper shader of nqpreview's, or
  RampReflectionFunction library = nullptr;  // the library's shader, counted as a shader call
  decl::ParameterBlock block;
  std::vector<const ShaderInstance*> attached;  // one per block.attachments(), in order
  // The instance's bit in a record of the rays it shaded (rayRecord.h): by
  // its name's place among the bound instances' names, the last bit shared
  // by all beyond it.
  std::uint32_t recordBit = 0;
  // Where the library's calls are counted, the library's own (workPulse.h).
  WorkPulse* pulse = nullptr;

  void* parameters() const { return const_cast<void*>(block.data()); }
  bool fromLibrary() const { return library != nullptr; }
  miBoolean shade(void* result, miState* state) const;
  // The instance attached at the parameter's address, or nullptr.
  const ShaderInstance* attachedAt(const void* parameter) const;
};

struct ShadingSetup {
  std::filesystem::path sceneFile;
  std::filesystem::path library;
  std::filesystem::path helpersFile;  // declarations of the helper shaders
  std::vector<std::filesystem::path> includeDirectories;
  std::string material;  // instance name; empty: the last one of the library's shader
  std::string libraryShader = kRampReflectionName;
  // The program that tries the library in a child before it is loaded
  // (libraryProbe.h): nqpreview itself, or the built one in a test.
  std::filesystem::path probeProgram;
  // The probe's deadline and, in the live session, the watch on the file.
  LibraryWaits libraryWaits;

  LibraryProbe libraryProbe() const {
    return {probeProgram, libraryShader, libraryWaits.probeDeadline};
  }
};

// The scene file read with the helpers' declarations, its attachments
// checked; throws decl::Error at a fault.
decl::Scene readShadingScene(const ShadingSetup& setup);

// The instance the object wears: the one setup.material names, or the last
// of the library's shader. Throws std::runtime_error with the scene file's
// name in front when there is none.
const decl::Instance& chosenMaterial(const decl::Scene& scene, const ShadingSetup& setup);

// The scene file's instances, bound to the library and the helpers.
class BoundShaders {
 public:
  // Throws decl::Error at a fault in the scene file (among them a
  // declaration of a library's shader that differs from the library's own),
  // and std::runtime_error with the library's path in front of loading
  // faults or the scene file's in front of a material it does not have.
  explicit BoundShaders(const ShadingSetup& setup);
  // A scene already read (as readShadingScene() gives it), bound to a
  // library already loaded; setup.sceneFile names the scene in messages.
  // Throws as above.
  BoundShaders(const decl::Scene& scene, std::shared_ptr<const ShaderLibrary> library,
               const ShadingSetup& setup);

  // The instance the previewed object uses.
  const ShaderInstance& material() const { return *material_; }
  // Only the material and what is attached to it are bound; nullptr for
  // any other name.
  const ShaderInstance* find(const std::string& name) const;
  // Every bound instance, by name.
  const std::unordered_map<std::string, std::unique_ptr<ShaderInstance>>& instances() const {
    return instances_;
  }
  const ShaderLibrary& library() const { return *library_; }

 private:
  void bindMaterial(const decl::Scene& scene, const decl::Instance& material);
  void assignRecordBits();
  const decl::Declaration& declarationToBind(const decl::Scene& scene,
                                             const decl::Instance& instance) const;
  ShaderInstance& bind(const decl::Scene& scene, const decl::Instance& instance);
  void bindFunction(ShaderInstance& bound, const decl::Declaration& declaration,
                    const decl::Instance& instance);

  std::shared_ptr<const ShaderLibrary> library_;  // shared with later bindings
  // By name: binding looks every attached instance up.
  std::unordered_map<std::string, std::unique_ptr<ShaderInstance>> instances_;
  const ShaderInstance* material_ = nullptr;
};

}  // namespace nqp
