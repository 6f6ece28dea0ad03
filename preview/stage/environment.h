// What a ray that leaves the stage sees: a procedural sky, one constant
// color, or a latitude-longitude image. Every environment is opaque (alpha 1).
#pragma once

#include <memory>
#include <string>

#include "preview/base/color.h"
#include "preview/base/vec3.h"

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
// every environment: kSunTowards normalised. --help states kSunTowards.
constexpr Vec3 kSunTowards{-0.55f, 0.7f, 0.45f};
Vec3 sunDirection();

// Which environment a render sees.
struct EnvironmentSettings {
  std::string kind = "sky";            // "sky", "constant" or "exr"
  Rgba color{0.5f, 0.5f, 0.5f, 1.0f};  // of "constant"
  std::string imageFile;               // the OpenEXR image of "exr"
};

std::unique_ptr<Environment> skyEnvironment();
std::unique_ptr<Environment> constantEnvironment(Rgba color);
// Reads an OpenEXR image of at most kMostEnvironmentPixels (readExrImage());
// +y is the top row, the image's centre looks along -z. Throws std::runtime_error naming
// the file when it cannot be read.
std::unique_ptr<Environment> latLongEnvironment(const std::string& path);

}  // namespace nqp
