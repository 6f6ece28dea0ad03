// nqpreview's command line: what to render and how, read with CLI11.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preview/renderer/shaderInstance.h"
#include "preview/stage/camera.h"
#include "preview/stage/render.h"
#include "preview/stage/stageSetup.h"

namespace nqp {

struct Options {
  ShadingSetup shading;
  StageSettings stage;
  CameraSettings camera;
  RenderSettings render;
  std::string environment = "sky";
  std::string output = "nqpreview.png";
  std::string swatch;
  int depth = 4;
  bool sampleFalloff = true;
  bool quiet = false;
  bool bench = false;
  bool serve = false;  // the live page instead of one render
  int port = 8765;     // 0: any free port
  std::string bind;    // empty: 127.0.0.1
};

// The whole text read as a float, when it is a finite one: the form every
// number on the command line takes.
std::optional<float> finiteNumber(const std::string& text);

// Parses argv into options. Returns an exit code when the program is done
// already (--help, or a usage error, which it has reported).
std::optional<int> parseCommandLine(int argc, char** argv, Options* options);

}  // namespace nqp
