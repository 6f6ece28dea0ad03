// The preview stage: the object wearing the shader, standing on the ground
// at the origin, and a smaller second sphere with the same shader beside it,
// so that the two reflect each other. Y is up; units are scene units
// (meters, if you like); the ground is the plane y = 0.
#pragma once

#include <string>
#include <vector>

#include "preview/stage/stage.h"

namespace nqp {

struct StageSettings {
  std::string object = "sphere";  // "sphere", "torus" or the path of an OBJ file
  bool ground = true;
  bool secondSphere = true;
};

// Throws std::runtime_error naming the file when an OBJ cannot be read.
std::vector<StageObject> buildStage(const StageSettings& settings, const ShaderInstance* material);

}  // namespace nqp
