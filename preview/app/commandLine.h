// nqpreview's command line: what to render and how, read with CLI11.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "preview/base/limits.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/stageDescription.h"

namespace nqp {

struct Options {
  ShadingSetup shading;
  StageDescription stage;
  std::string output = "nqpreview.png";
  std::string swatch;
  bool quiet = false;
  bool bench = false;
  // The versions instead of a render (versions.h).
  bool version = false;
  bool serve = false;  // the live page instead of one render
  int port = 8765;     // 0: any free port
  std::string bind;    // empty: 127.0.0.1
  bool fresh = false;  // --serve starts from the scene file, not the session kept for it
  // The session's record of rays, in MiB (live::SessionSetup::recordBudget).
  std::size_t recordMiB = kDefaultRecordMiB;
};

// The whole text read as a float, when it is a finite one: the form every
// number on the command line takes.
std::optional<float> finiteNumber(const std::string& text);

// The environment --env describes: "sky", a color R,G,B or the path of an
// OpenEXR image; throws std::runtime_error for a color that does not parse.
EnvironmentSettings environmentOption(const std::string& description);

// The object --object names: "sphere", "torus" or the path of an OBJ file.
StageSettings objectOption(const std::string& object, StageSettings settings);

// Parses argv into options. Returns an exit code when the program is done
// already (--help, or a usage error, which it has reported). With --version
// it returns nothing and sets `version`, with the library to report read.
std::optional<int> parseCommandLine(int argc, char** argv, Options* options);

}  // namespace nqp
