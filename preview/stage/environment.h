// What a ray that leaves the stage sees: a procedural sky, one constant
// color, or a latitude-longitude image. Every environment is opaque (alpha 1).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/stage/color.h"
#include "preview/stage/vec3.h"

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

std::unique_ptr<Environment> skyEnvironment();
std::unique_ptr<Environment> constantEnvironment(Rgba color);
// The most pixels an environment image may have, checked before any is
// read: 16384 x 8192, the largest latitude-longitude maps in common use.
// Reading takes 24 bytes a pixel, 3 GiB at this size.
constexpr std::int64_t kMaxEnvironmentPixels = std::int64_t{16384} * 8192;

// Reads an OpenEXR image; +y is the top row, the image's centre looks along
// -z. Throws std::runtime_error naming the file when it cannot be read.
std::unique_ptr<Environment> latLongEnvironment(const std::string& path);

// The color of an --env description written as one, R,G,B; nothing for
// any other description; throws std::runtime_error for a color that does
// not parse.
std::optional<Rgba> environmentColor(const std::string& description);

// Whether an --env description names an image file: neither "sky" nor
// written as a color (one that does not parse included).
bool isEnvironmentImage(const std::string& description);

// The environment --env describes: "sky", "R,G,B" or the path of an OpenEXR
// image; throws std::runtime_error for a color that does not parse or an
// image that cannot be read.
std::unique_ptr<Environment> makeEnvironment(const std::string& description);

}  // namespace nqp
