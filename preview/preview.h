// One run of nqpreview from its options: read and bind the shaders, build
// the stage, render (or benchmark), write the images and report.
#pragma once

#include <memory>
#include <string>

#include "preview/io/commandLine.h"
#include "preview/stage/environment.h"

namespace nqp {

// "sky", "R,G,B" or the path of an OpenEXR image; throws std::runtime_error
// for a color that does not parse or an image that cannot be read.
std::unique_ptr<Environment> makeEnvironment(const std::string& description);

// The process's exit code; throws std::runtime_error on any fault.
int runPreview(const Options& options);

}  // namespace nqp
