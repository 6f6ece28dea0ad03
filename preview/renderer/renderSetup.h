// What a render is made of, built by one function for the command line and
// the live session alike: the stage that the description's objects make, its
// camera and environment, and the context that renders them with the bound
// material. The stage does not depend on the material, so that a session
// keeps it while only the shader's parameters change.
#pragma once

#include <memory>

#include "preview/renderer/pathContext.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/stageDescription.h"

namespace nqp {

// The files a description names, read once: the OBJ mesh fitted onto the
// stage and the environment image.
struct StageFiles {
  std::shared_ptr<const Mesh> object;        // of the object "mesh"
  std::shared_ptr<const Environment> image;  // of the environment "exr"
};

// Throws std::runtime_error naming the file when one cannot be read.
StageFiles readStageFiles(const StageDescription& description);

// Everything one render reads, held together: the context points into the
// rest, which it shares with every copy.
struct RenderSetup {
  StageDescription description;
  std::shared_ptr<const BoundShaders> shaders;
  std::shared_ptr<const Stage> stage;
  std::shared_ptr<const Environment> environment;
  std::shared_ptr<const Camera> camera;
  RenderContext context;
};

// The setup of the description rendered with the shaders' material. The
// stage is `kept`'s when its objects are the description's, and built
// afresh otherwise (throwing std::runtime_error with Embree's message when
// Embree cannot build it).
RenderSetup setUpRender(const StageDescription& description, const StageFiles& files,
                        std::shared_ptr<const BoundShaders> shaders,
                        const RenderSetup* kept = nullptr);

}  // namespace nqp
