// What a ray that leaves the stage sees: a procedural sky, one constant
// color, or a latitude-longitude image. Every environment is opaque (alpha 1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "preview/color.h"
#include "preview/vec3.h"

namespace nqp {

class Environment {
 public:
  virtual ~Environment() = default;
  // The color seen along the unit direction.
  virtual Rgba radiance(Vec3 direction) const = 0;
  // The average over all directions: the ground's ambient light.
  virtual Rgba ambient() const = 0;
};

// Direction towards the sun of the sky, which also lights the ground under
// every environment.
Vec3 sunDirection();

std::unique_ptr<Environment> skyEnvironment();
std::unique_ptr<Environment> constantEnvironment(Rgba color);
// Reads an OpenEXR image; +y is the top row, the image's centre looks along
// -z. Throws std::runtime_error naming the file when it cannot be read.
std::unique_ptr<Environment> latLongEnvironment(const std::string& path);

}  // namespace nqp
