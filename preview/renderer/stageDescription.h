// The one description of a render's stage, as the command line reads it
// from its options and the live page edits it: what stands there, the
// environment, the camera, the image and how deep reflections go.
#pragma once

#include "preview/renderer/render.h"
#include "preview/stage/camera.h"
#include "preview/stage/environment.h"
#include "preview/stage/stageSetup.h"

namespace nqp {

struct StageDescription {
  StageSettings objects;  // a change of these alone builds a new Embree stage
  EnvironmentSettings environment;
  CameraSettings camera;
  RenderSettings render;      // image size, samples per pixel, threads
  int depth = 4;              // reflection rays beyond this depth see the environment
  bool sampleFalloff = true;  // halve the glossy sample count at every level
};

}  // namespace nqp
