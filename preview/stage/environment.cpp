/*
 * Gives a color to rays that hit nothing, and one even light for the ground, through three private
 * classes behind a single interface. Sky evaluates a formula, Constant hands back its color, and
 * LatLong blends neighbouring pixels of an image it owns. The factory functions at the end build
 * them, and what they hold is fixed from then on.
 */
#include "preview/stage/environment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decl/fileText.h"
#include "preview/base/limits.h"
#include "preview/io/image.h"

namespace nqp {

namespace {

constexpr float kPi = 3.14159265f;

Rgba mix(Rgba x, Rgba y, float t) { return x * (1.0f - t) + y * t; }

// A clear day: a bluer zenith over a pale horizon, a soft glow around the
// sun, and a dim brown below the horizon where no ground is.
class Sky : public Environment {
 public:
  Rgba radiance(Vec3 direction) const override {
    const float up = direction.y;
    // The blend to brown is complete at up = -0.125, about 7 degrees below the horizon. Returning
    // here also keeps negative values out of the square root below.
    if (up < 0.0f) return mix(kHorizon, kBelow, std::min(1.0f, -up * 8.0f));
    const Rgba sky = mix(kHorizon, kZenith, std::pow(up, 0.5f));
    // The even exponent would turn a negative cosine into a glow opposite the sun, hence the
    // clamp. Ten degrees off the sun, 0.985^64 leaves about 0.38 of the glow.
    const float towardsSun = std::max(0.0f, dot(direction, sunDirection()));
    return sky + kSunGlow * std::pow(towardsSun, 64.0f);
  }

  // A fixed color, not derived from radiance(): changing the sky's colors does not change it.
  Rgba ambient() const override { return {0.45f, 0.52f, 0.65f, 1.0f}; }

 private:
  static constexpr Rgba kZenith{0.16f, 0.32f, 0.75f, 1.0f};
  static constexpr Rgba kHorizon{0.78f, 0.86f, 0.98f, 1.0f};
  static constexpr Rgba kBelow{0.22f, 0.19f, 0.16f, 1.0f};
  static constexpr Rgba kSunGlow{3.0f, 2.6f, 2.0f, 0.0f};
};

class Constant : public Environment {
 public:
  explicit Constant(Rgba color) : color_(color) {}
  Rgba radiance(Vec3 /*direction*/) const override { return color_; }
  Rgba ambient() const override { return color_; }

 private:
  Rgba color_;
};

class LatLong : public Environment {
 public:
  LatLong(std::vector<Rgba> pixels, int width, int height)
      : pixels_(std::move(pixels)), width_(width), height_(height) {
    Rgba sum;
    for (const Rgba& p : pixels_) sum = sum + p;
    ambient_ = sum * (1.0f / static_cast<float>(pixels_.size()));
    ambient_.a = 1.0f;
  }

  Rgba radiance(Vec3 d) const override {
    // Looking along -z gives atan2(0, 1) = 0 and u = 0.5; looking along +x gives u = 0.75.
    const float u = std::atan2(d.x, -d.z) / (2.0f * kPi) + 0.5f;
    // Rounding can take a unit vector's y just past 1, where acos gives NaN.
    const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
    // Pixel centres lie at half-integers: at width 4, u = 0.5 becomes 1.5, midway between columns
    // 1 and 2.
    return bilinear(u * static_cast<float>(width_) - 0.5f, v * static_cast<float>(height_) - 0.5f);
  }

  Rgba ambient() const override { return ambient_; }

 private:
  // Wraps around in longitude, clamps in latitude.
  Rgba texel(int x, int y) const {
    // The remainder of a negative x is negative: at width 4, -1 becomes 3.
    x = ((x % width_) + width_) % width_;
    y = std::clamp(y, 0, height_ - 1);
    Rgba p = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                     static_cast<std::size_t>(x)];
    p.a = 1.0f;
    return p;
  }

  Rgba bilinear(float x, float y) const {
    // Coordinates go down to -0.5, which floor takes to -1 and a cast would take to 0.
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const int x0 = static_cast<int>(fx);
    const int y0 = static_cast<int>(fy);
    const float tx = x - fx;
    const float ty = y - fy;
    return mix(mix(texel(x0, y0), texel(x0 + 1, y0), tx),
               mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), tx), ty);
  }

  std::vector<Rgba> pixels_;
  int width_, height_;
  Rgba ambient_;
};

}  // namespace

Vec3 sunDirection() { return normalize(kSunTowards); }

std::unique_ptr<Environment> skyEnvironment() { return std::make_unique<Sky>(); }

std::unique_ptr<Environment> constantEnvironment(Rgba color) {
  color.a = 1.0f;
  return std::make_unique<Constant>(color);
}

std::unique_ptr<Environment> latLongEnvironment(const std::string& path) {
  // Opening a FIFO would wait for a writer, and a device would not end.
  if (const auto kind = decl::irregularFileKind(path)) {
    throw std::runtime_error(path + ": cannot read the environment image: it is " + *kind);
  }
  try {
    Image image = readExrImage(path, kLargestEnvironmentWidth, kLargestEnvironmentHeight);
    return std::make_unique<LatLong>(std::move(image.pixels), image.width, image.height);
  } catch (const std::exception& e) {
    // The check above throws outside this try, so its message does not get the path twice.
    throw std::runtime_error(path + ": cannot read the environment image: " + e.what());
  }
}

}  // namespace nqp
