// Rendered pictures and their files: PNG (8-bit sRGB with straight alpha)
// and OpenEXR (linear float RGBA), chosen by the file name's extension.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preview/base/color.h"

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

struct ImageFile {
  const Image* image;
  std::string path;
};

// Writes every image or none: each is written in full to a new file beside
// its target (fileReplacement.h), and only when all are complete do they
// replace their targets, each only where a regular file or nothing stands.
// Throws std::runtime_error naming the file on any fault; every target is
// then as it was.
void writeImages(const std::vector<ImageFile>& files);

// The image as the bytes of a PNG file with the pixels writeImages() writes,
// compressed for speed rather than size; throws std::runtime_error when
// libpng fails.
std::string pngBytes(const Image& image);

// The image's pixels as the PNG holds them: 8-bit sRGB and straight alpha,
// R G B A, rows from the top.
std::vector<unsigned char> rgbaBytes(const Image& image);

// Reads an OpenEXR image as linear RGB, alpha 1, a NaN or infinite channel
// as 0. Its size is checked before any pixel is read: at most largestWidth
// x largestHeight pixels in all, in any shape. Throws std::runtime_error
// (or OpenEXR's exceptions) saying why it cannot be read, without the path.
Image readExrImage(const std::string& path, int largestWidth, int largestHeight);

// The 8-bit sRGB code of a linear value, clamped to [0, 1].
unsigned char srgbByte(float linear);

}  // namespace nqp
