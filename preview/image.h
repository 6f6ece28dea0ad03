// Rendered pictures and their files: PNG (8-bit sRGB with straight alpha)
// and OpenEXR (linear float RGBA), chosen by the file name's extension.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preview/color.h"

namespace nqp {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // rows from the top, linear

  Image() = default;
  Image(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  Rgba& at(int x, int y) {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  const Rgba& at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

enum class ImageFormat { kPng, kExr };

// The format a file name asks for by its extension, .png or .exr in any
// case; none for any other name.
std::optional<ImageFormat> imageFormat(const std::string& path);

// Throws std::runtime_error naming the file when it cannot be written.
void writePng(const Image& image, const std::string& path);
void writeExr(const Image& image, const std::string& path);
// In the format the name asks for; throws for a name that asks for none.
void writeImage(const Image& image, const std::string& path);

// The 8-bit sRGB code of a linear value, clamped to [0, 1].
unsigned char srgbByte(float linear);

}  // namespace nqp
