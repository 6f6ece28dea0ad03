// libFuzzer target: the whole front end of nqpreview on a scene file. The
// input is the scene text, written to a file of its own; nqpreview's code
// reads it against the helper declarations (it may $include the shipped
// declaration), checks the attachments, binds the instances to the real
// shader library and the helpers and builds their parameter blocks; then a
// 4 x 4 image of the stage is rendered with one sample per pixel, one thread
// and one level of reflection. A std::runtime_error (scene and library
// faults, decl::Error among them) is an accepted outcome; a crash, a
// sanitizer report, an escaping exception of any other kind or a hang (the
// runs pass -timeout) is not, and every pixel's eye ray must be traced.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuzz/fuzzProperty.h"
#include "preview/renderer/render.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/stage/stageSetup.h"
#include "shader/rampReflectionParams.h"

namespace {

using fuzzing::violated;

// Shader calls and traced rays a pixel may cost, beyond which a render is
// slow by request (a sample count of millions, attachments that fan out)
// rather than by fault: such scenes are bound but not rendered.
constexpr double kMostWorkPerPixel = 1e5;

// The instrumented library, tried and loaded once, stays loaded for the
// whole run: libFuzzer keeps reading the coverage counters of every module
// it has seen, so the library must not be unloaded when a run's bindings
// go; and an input binds without a probe's child process of its own.
std::shared_ptr<const nqp::ShaderLibrary> loadedLibrary() {
  static const std::shared_ptr<const nqp::ShaderLibrary> library = [] {
    try {
      return std::make_shared<const nqp::ShaderLibrary>(
          NQ_SHADER_PATH, nqp::LibraryProbe{NQ_NQPREVIEW, nqp::kRampReflectionName});
    } catch (const std::exception& e) {
      violated("the shader library loads", e.what());
    }
  }();
  return library;
}

// A directory of this process's own, removed at exit, for the scene file.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nq_fuzz_front_end.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) violated("a scratch directory is made", pattern);
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path writtenScene(const std::uint8_t* data, std::size_t size) {
  static const ScratchDirectory scratch;
  const std::filesystem::path file = scratch.path() / "scene.mi";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) violated("the scene file is written", file.string());
  return file;
}

// What one call of the instance costs: its own call and the rays it traces
// (a call of the library traces up to its sample count), and the same for
// every instance it runs through its attachments, once per attachment.
struct Work {
  double calls = 0;
  double rays = 0;
};

double tracedRaysPerCall(const nqp::ShaderInstance& instance) {
  if (!instance.fromLibrary()) return 0;
  constexpr std::size_t kSamples = offsetof(nq_rampReflection_params, samples);
  // A block too small for the library's is what the library reads past.
  if (instance.block.size() < sizeof(nq_rampReflection_params)) return 1;
  if (instance.block.findAttachment(kSamples) != nullptr) return kMostWorkPerPixel;
  const auto* params = static_cast<const nq_rampReflection_params*>(instance.block.data());
  return std::max(1.0, static_cast<double>(static_cast<miUint>(params->samples)));
}

// Depth first on a stack of its own, since attachment chains may be long;
// the instances form no cycle, which the reader has ruled out.
Work workPerCall(const nqp::ShaderInstance& material) {
  std::unordered_map<const nqp::ShaderInstance*, Work> done;
  std::vector<const nqp::ShaderInstance*> pending{&material};
  while (!pending.empty()) {
    const nqp::ShaderInstance* instance = pending.back();
    if (done.count(instance) != 0) {
      pending.pop_back();
      continue;
    }
    bool ready = true;
    for (const nqp::ShaderInstance* attached : instance->attached) {
      if (done.count(attached) == 0) {
        pending.push_back(attached);
        ready = false;
      }
    }
    if (!ready) continue;
    pending.pop_back();
    Work work{1, tracedRaysPerCall(*instance)};
    for (const nqp::ShaderInstance* attached : instance->attached) {
      work.calls += done.at(attached).calls;
      work.rays += done.at(attached).rays;
    }
    done[instance] = work;
  }
  return done.at(&material);
}

void renderTinyImage(const nqp::ShaderInstance& material) {
  const nqp::Stage stage(nqp::buildStage(nqp::StageSettings{}));
  const nqp::Camera camera(nqp::CameraSettings{}, 4, 4);
  const auto environment = nqp::constantEnvironment({0.125f, 0.25f, 0.5f, 1.0f});
  nqp::RenderContext context;
  context.stage = &stage;
  context.material = &material;
  context.camera = &camera;
  context.environment = environment.get();
  context.maxDepth = 1;
  const nqp::RenderResult result = nqp::render(context, nqp::RenderSettings{4, 4, 1, 1});
  if (result.image.width != 4 || result.image.height != 4 || result.image.pixels.size() != 16) {
    violated("the image is 4 x 4", std::to_string(result.image.pixels.size()) + " pixels");
  }
  if (result.stats.rays < 16) {
    violated("every pixel traces its eye ray", std::to_string(result.stats.rays) + " rays");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::shared_ptr<const nqp::ShaderLibrary> library = loadedLibrary();
  nqp::ShadingSetup setup;
  setup.sceneFile = writtenScene(data, size);
  setup.helpersFile = NQ_HELPERS_FILE;
  setup.includeDirectories = {NQ_SHADER_DIR};
  try {
    const decl::Scene scene = nqp::readShadingScene(setup);
    const nqp::BoundShaders shaders(scene, library, setup);
    const Work work = workPerCall(shaders.material());
    // A pixel's one eye ray meets the material, and so may each ray that
    // call traces; the rays of those calls see the environment.
    if (work.calls + work.rays * (work.calls + work.rays) > kMostWorkPerPixel) return 0;
    renderTinyImage(shaders.material());
  } catch (const std::runtime_error&) {
    // A fault of the scene or the library, reported as nqpreview reports it.
  }
  return 0;
}
