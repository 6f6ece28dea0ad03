// What the preview tests share: scene files written to a scratch directory,
// shaders bound with the real library, small renders and runs of the
// nqpreview command.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "preview/renderer/render.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/stage/environment.h"
#include "preview/stage/stage.h"

namespace nqp::testing {

// A fresh directory under the system's temporary one, removed at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// `body` follows the include of the shader's declaration.
std::string sceneText(const std::string& body);

// The instances of the scene text, bound to the real shader library.
std::unique_ptr<BoundShaders> bindScene(const ScratchDirectory& scratch, const std::string& body,
                                        const std::string& material = "");

struct TinyRender {
  std::vector<StageObject> objects;
  const ShaderInstance* material = nullptr;  // what the objects that wear the shader wear
  CameraSettings camera;
  std::unique_ptr<Environment> environment = constantEnvironment({0.125f, 0.25f, 0.5f, 1.0f});
  RenderSettings settings{32, 32, 1, 2};
  int depth = 4;
  bool sampleFalloff = true;  // nqpreview's default

  RenderResult run(const ProgressCallback& progress = {}) const;
};

// The default stage (sphere, second sphere, ground) or parts of it, the
// spheres wearing the shader.
std::vector<StageObject> stageWith(bool ground, bool secondSphere);

// Two walls wearing the shader, at z = -2 facing +z and at z = 2 facing -z,
// from x = -1000 to `right`: seen from between them every ray that meets one
// bounces to and fro.
std::vector<StageObject> facingWalls(float right = 1e3f);

// Between the walls, looking straight at the one at z = -2.
inline const CameraSettings kBetweenTheWalls{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 10.0f};

bool bitIdentical(const Image& a, const Image& b);
bool samePixel(const Rgba& a, const Rgba& b);

// The bytes of a shared object whose dynamic section points the loader's
// tables (symbol hash, symbols, strings, relocations) far outside the
// library: its ELF header, program headers and segment bounds stay intact,
// so only loading it finds the fault, and the loader crashes reading them.
std::string withCorruptDynamicSection(std::string library);

// The whole file, or nothing when it cannot be read.
std::string fileBytes(const std::filesystem::path& path);

struct CommandResult {
  int exitCode = -1;
  std::string errors;  // what it printed on stderr
  std::string output;  // what it printed on stdout
};

// Runs nqpreview with the arguments, each quoted for the shell; `shellPrefix`
// runs before it in the same shell (a ulimit, say).
CommandResult runNqpreview(const std::vector<std::string>& arguments,
                           const std::string& shellPrefix = "");

}  // namespace nqp::testing
