#include "preview/stage/environment.h"

#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "preview/io/commandLine.h"
#include "preview/io/namedFile.h"

namespace nqp {

namespace {

constexpr float kPi = 3.14159265f;

// Infinite or NaN texels would spread over every lookup that touches them.
float finite(half h) {
  const float v = h;
  return std::isfinite(v) ? v : 0.0f;
}

Rgba mix(Rgba x, Rgba y, float t) { return x * (1.0f - t) + y * t; }

// The comma-separated fields of the text, without the spaces around them.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string field = text.substr(start, comma - start);
    const std::size_t first = field.find_first_not_of(' ');
    result.push_back(first == std::string::npos
                         ? std::string()
                         : field.substr(first, field.find_last_not_of(' ') - first + 1));
    if (comma == std::string::npos) return result;
    start = comma + 1;
  }
}

// Three finite numbers: a NaN or infinite channel would spread through the
// reflections into the image.
bool parseColor(const std::string& text, Rgba* color) {
  const std::vector<std::string> channels = fields(text);
  if (channels.size() != 3) return false;
  float* const targets[] = {&color->r, &color->g, &color->b};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::optional<float> value = finiteNumber(channels[c]);
    if (!value) return false;
    *targets[c] = *value;
  }
  return true;
}

// Text meant as a color rather than as a file: numbers, NaN and infinities
// among them, and what is written between them.
bool looksLikeColor(const std::string& text) {
  if (text.empty()) return false;
  for (const std::string& field : fields(text)) {
    char* end = nullptr;
    std::strtof(field.c_str(), &end);
    const bool number = !field.empty() && *end == '\0';
    if (!number && field.find_first_not_of("0123456789.+-eE ") != std::string::npos) return false;
  }
  return true;
}

// A clear day: a bluer zenith over a pale horizon, a soft glow around the
// sun, and a dim brown below the horizon where no ground is.
class Sky : public Environment {
 public:
  Rgba radiance(Vec3 direction) const override {
    const float up = direction.y;
    if (up < 0.0f) return mix(kHorizon, kBelow, std::min(1.0f, -up * 8.0f));
    const Rgba sky = mix(kHorizon, kZenith, std::pow(up, 0.5f));
    const float towardsSun = std::max(0.0f, dot(direction, sunDirection()));
    return sky + kSunGlow * std::pow(towardsSun, 64.0f);
  }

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
    const float u = std::atan2(d.x, -d.z) / (2.0f * kPi) + 0.5f;
    const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
    return bilinear(u * static_cast<float>(width_) - 0.5f, v * static_cast<float>(height_) - 0.5f);
  }

  Rgba ambient() const override { return ambient_; }

 private:
  // Wraps around in longitude, clamps in latitude.
  Rgba texel(int x, int y) const {
    x = ((x % width_) + width_) % width_;
    y = std::clamp(y, 0, height_ - 1);
    Rgba p = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                     static_cast<std::size_t>(x)];
    p.a = 1.0f;
    return p;
  }

  Rgba bilinear(float x, float y) const {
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
  if (const auto kind = irregularFileKind(path)) {
    throw std::runtime_error(path + ": cannot read the environment image: it is " + *kind);
  }
  try {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i window = file.dataWindow();
    // Formed wide: the window's corners may lie anywhere in int's range.
    const std::int64_t declaredWidth = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t declaredHeight = std::int64_t{window.max.y} - window.min.y + 1;
    if (declaredWidth <= 0 || declaredHeight <= 0) throw std::runtime_error("the image is empty");
    if (declaredWidth > kMaxEnvironmentPixels / declaredHeight) {
      throw std::runtime_error("it declares " + std::to_string(declaredWidth) + " x " +
                               std::to_string(declaredHeight) + " pixels; at most " +
                               std::to_string(kMaxEnvironmentPixels) + " (16384 x 8192) are read");
    }
    const auto width = static_cast<int>(declaredWidth);
    const auto height = static_cast<int>(declaredHeight);
    Imf::Array2D<Imf::Rgba> halves(height, width);
    // The frame buffer is addressed by the file's own coordinates, which may
    // lie far from 0: offsets are formed wide.
    const std::ptrdiff_t origin = static_cast<std::ptrdiff_t>(window.min.x) +
                                  static_cast<std::ptrdiff_t>(window.min.y) * width;
    file.setFrameBuffer(&halves[0][0] - origin, 1, static_cast<std::size_t>(width));
    file.readPixels(window.min.y, window.max.y);
    std::vector<Rgba> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Imf::Rgba& h = halves[y][x];
        pixels.push_back({finite(h.r), finite(h.g), finite(h.b), 1.0f});
      }
    }
    return std::make_unique<LatLong>(std::move(pixels), width, height);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": cannot read the environment image: " + e.what());
  }
}

std::optional<Rgba> environmentColor(const std::string& description) {
  if (!looksLikeColor(description)) return std::nullopt;
  Rgba color;
  if (!parseColor(description, &color)) {
    throw std::runtime_error("--env " + description +
                             ": a color is written R,G,B, three finite numbers");
  }
  return color;
}

bool isEnvironmentImage(const std::string& description) {
  return description != "sky" && !looksLikeColor(description);
}

std::unique_ptr<Environment> makeEnvironment(const std::string& description) {
  if (description == "sky") return skyEnvironment();
  if (const std::optional<Rgba> color = environmentColor(description)) {
    return constantEnvironment(*color);
  }
  return latLongEnvironment(description);
}

}  // namespace nqp
