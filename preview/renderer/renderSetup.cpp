/*
 * Loads the files a stage description names and assembles, from them, the description and the
 * bound shaders, everything one render reads. Reading is a step of its own, so the files must have
 * been read for a description with the same kind of environment. The setup shares ownership of its
 * parts, while its context holds plain pointers to them, good only as long as some setup sharing
 * them lives.
 */
#include "preview/renderer/renderSetup.h"

#include <stdexcept>
#include <utility>

namespace nqp {

namespace {

std::shared_ptr<const Environment> environmentOf(const EnvironmentSettings& settings,
                                                 const StageFiles& files) {
  if (settings.kind == "constant") return constantEnvironment(settings.color);
  if (settings.kind == "exr") {
    if (files.image == nullptr) throw std::logic_error("the environment image was not read");
    return files.image;
  }
  // Any kind other than "constant" and "exr" ends here, misspelt ones included.
  return skyEnvironment();
}

}  // namespace

StageFiles readStageFiles(const StageDescription& description) {
  StageFiles files;
  if (description.environment.kind == "exr") {
    files.image = latLongEnvironment(description.environment.imageFile);
  }
  if (description.objects.object == "mesh") {
    files.object = std::make_shared<const Mesh>(loadObject(description.objects.objectFile));
  }
  return files;
}

RenderSetup setUpRender(const StageDescription& description, const StageFiles& files,
                        std::shared_ptr<const BoundShaders> shaders, const RenderSetup* kept) {
  RenderSetup setup;
  setup.description = description;
  setup.shaders = std::move(shaders);
  // Reuse goes by the objects alone: a new camera, environment or depth leaves the stage as it is.
  if (kept != nullptr && kept->description.objects == description.objects) {
    setup.stage = kept->stage;
  } else {
    // A mesh the kept stage holds keeps its acceleration structure.
    setup.stage = std::make_shared<const Stage>(buildStage(description.objects, files.object),
                                                kept != nullptr ? kept->stage.get() : nullptr);
  }
  setup.environment = environmentOf(description.environment, files);
  setup.camera = std::make_shared<const Camera>(description.camera, description.render.width,
                                                description.render.height);
  RenderContext& context = setup.context;
  context.stage = setup.stage.get();
  context.material = &setup.shaders->material();
  context.camera = setup.camera.get();
  context.environment = setup.environment.get();
  context.maxDepth = description.depth;
  context.sampleFalloff = description.sampleFalloff;
  return setup;
}

}  // namespace nqp
