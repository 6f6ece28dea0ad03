// One run of nqpreview from its options: read and bind the shaders, build
// the stage, render (or benchmark), write the images and report.
#pragma once

#include "preview/app/commandLine.h"

namespace nqp {

// The process's exit code; throws std::runtime_error on any fault.
int runPreview(const Options& options);

}  // namespace nqp
