/*
 * Turns a linear float picture into a PNG or OpenEXR file. writeImage picks the writer from the
 * name's extension. The PNG path converts the whole picture to bytes, then passes plain pointers
 * to libpng; the OpenEXR path lets the library read the floats in place. Failures of either writer
 * come out as std::runtime_error starting with the path.
 */
#include "preview/image.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace nqp {

// The tests at both ends come before any arithmetic, so std::lround sees neither NaN nor infinity
// and the result fits a byte.
unsigned char srgbByte(float linear) {
  if (!(linear > 0.0f)) return 0;  // NaN too
  if (linear >= 1.0f) return 255;
  // The sRGB curve: a straight line near black, a power above it. Linear 0.5 encodes to about
  // 0.7354, times 255 is 187.5 and a little more, so the byte is 188.
  const float encoded =
      linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<unsigned char>(std::lround(encoded * 255.0f));
}

namespace {

// Alpha is coverage, not light, so it skips the sRGB curve: 0.5 gives 128 here, where a color
// channel gives 188.
unsigned char alphaByte(float alpha) {
  if (!(alpha > 0.0f)) return 0;
  if (alpha >= 1.0f) return 255;
  return static_cast<unsigned char>(std::lround(alpha * 255.0f));
}

// std::unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::vector<unsigned char> rgbaBytes(const Image& image) {
  std::vector<unsigned char> bytes;
  bytes.reserve(image.pixels.size() * 4);
  for (const Rgba& p : image.pixels) {
    bytes.insert(bytes.end(), {srgbByte(p.r), srgbByte(p.g), srgbByte(p.b), alphaByte(p.a)});
  }
  return bytes;
}

// libpng reports failures by longjmp, so nothing with a destructor lives in
// this frame.
bool encodePng(std::FILE* file, int width, int height, const unsigned char* bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A later libpng error jumps back to this setjmp with a nonzero value and so lands in the
  // cleanup below.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Has to come before png_write_info, which writes these chunks ahead of the pixels.
  png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) png_write_row(png, bytes + stride * static_cast<std::size_t>(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<ImageFormat> imageFormat(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") return ImageFormat::kPng;
  if (extension == ".exr") return ImageFormat::kExr;
  return std::nullopt;
}

void writePng(const Image& image, const std::string& path) {
  // Converted before the file is opened, because "wb" empties an existing file at once.
  const std::vector<unsigned char> bytes = rgbaBytes(image);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error(path + ": cannot open the file for writing");
  // The flush makes a write error, such as a full disk, show up here; FileCloser drops the result
  // of fclose.
  if (!encodePng(file.get(), image.width, image.height, bytes.data()) ||
      std::fflush(file.get()) != 0) {
    throw std::runtime_error(path + ": cannot write the PNG");
  }
}

void writeExr(const Image& image, const std::string& path) {
  try {
    Imf::Header header(image.width, image.height);
    const char* names[] = {"R", "G", "B", "A"};
    for (const char* name : names) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer frame;
    // Imf::Slice takes a non-const pointer for reading and writing alike; an output file just
    // reads through it.
    auto* base = const_cast<char*>(reinterpret_cast<const char*>(image.pixels.data()));
    for (std::size_t c = 0; c < 4; ++c) {
      // Relies on Rgba being four consecutive floats in the order r, g, b, a. Channel c starts c
      // floats in, one pixel is sizeof(Rgba) bytes and one row is width times that.
      frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), sizeof(Rgba),
                                        sizeof(Rgba) * static_cast<std::size_t>(image.width)));
    }
    file.setFrameBuffer(frame);
    file.writePixels(image.height);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": cannot write the OpenEXR image: " + e.what());
  }
}

void writeImage(const Image& image, const std::string& path) {
  const std::optional<ImageFormat> format = imageFormat(path);
  if (!format) throw std::runtime_error(path + ": an image file name ends in .png or .exr");
  if (*format == ImageFormat::kExr) {
    writeExr(image, path);
  } else {
    writePng(image, path);
  }
}

}  // namespace nqp
