/*
 * Turns rendered pixels into PNG or OpenEXR files, or into PNG bytes in memory, and reads OpenEXR
 * images back. Both PNG paths convert the pixels with rgbaBytes() and run encodePng() on a C
 * stream, one backed by a file and the other by a growing buffer; OpenEXR output reaches the same
 * kind of stream through ExrOutput. writeImages() picks the encoder by file name, finishes each
 * picture in its own FileReplacement, and starts replacing targets only after the last one is
 * complete.
 */
#include "preview/io/image.h"

#include <IexThrowErrnoExc.h>
#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <png.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "preview/io/fileReplacement.h"
#include "preview/io/srgbTable.h"

namespace nqp {

unsigned char srgbByte(float linear) {
  if (!(linear > 0.0f)) return 0;  // NaN too
  if (linear >= 1.0f) return 255;
  // The sRGB curve: a straight line near black, a power above it. Linear 0.5 encodes to about
  // 0.7354, times 255 is 187.5 and a little, so the code is 188.
  const float encoded =
      linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<unsigned char>(std::lround(encoded * 255.0f));
}

namespace {

// Infinite or NaN texels would spread over every lookup that touches them.
float finiteChannel(half h) {
  // A half widens to float exactly, so an infinity or NaN in the file is still one here and is
  // caught by the test.
  const float v = h;
  return std::isfinite(v) ? v : 0.0f;
}

// Alpha is coverage, not light, so it is scaled without the sRGB curve: 0.5 gives 127.5, which
// lround takes to 128, where a color channel of 0.5 gives 188.
unsigned char alphaByte(float alpha) {
  if (!(alpha > 0.0f)) return 0;
  if (alpha >= 1.0f) return 255;
  return static_cast<unsigned char>(std::lround(alpha * 255.0f));
}

// How hard a PNG is compressed: files as well as zlib can, pictures sent
// to a browser, which are looked at once, as fast as it can.
enum class PngEffort { kSmallest, kFastest };

// libpng reports failures by longjmp, so nothing with a destructor lives in
// this frame. Its own error handler would also print the failure.
bool encodePng(std::FILE* file, int width, int height, const unsigned char* bytes,
               PngEffort effort) {
  // The error callback must not return to libpng, hence the jump.
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A failure in any libpng call below lands here a second time, with setjmp returning nonzero.
  // png and info are set before it and not changed until they are destroyed, so their values still
  // hold after the jump.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (effort == PngEffort::kFastest) {
    // Level 1 with one fixed filter spares zlib its long searches and libpng the choice of a
    // filter for each row.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) png_write_row(png, bytes + stride * static_cast<std::size_t>(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// An error of 0 adds nothing to the message, so callers clear errno first where a library may fail
// without a system error.
std::string becauseOf(int error) {
  return error != 0 ? std::string(": ") + std::strerror(error) : "";
}

// OpenEXR's output through a C file, as PNG's goes. A failed write also
// stays in the file's error indicator, which is checked once all is written:
// OpenEXR drops the errors of the writes its destructor makes.
class ExrOutput : public Imf::OStream {
 public:
  ExrOutput(std::FILE* file, const std::string& name) : Imf::OStream(name.c_str()), file_(file) {}

  void write(const char c[], int n) override {
    const auto size = static_cast<std::size_t>(n);
    // The exception carries errno's text; it passes through OpenEXR and is caught in writeExr() as
    // a std::exception.
    if (std::fwrite(c, 1, size, file_) != size) Iex::throwErrnoExc();
  }
  std::uint64_t tellp() override {
    const off_t position = ftello(file_);
    if (position < 0) Iex::throwErrnoExc();
    return static_cast<std::uint64_t>(position);
  }
  // OpenEXR goes back to fill in its table of line offsets once the pixels are written, so the
  // stream must be seekable.
  void seekp(std::uint64_t position) override {
    if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) Iex::throwErrnoExc();
  }

 private:
  std::FILE* file_;
};

void writePng(const Image& image, std::FILE* file, const std::string& name) {
  const std::vector<unsigned char> bytes = rgbaBytes(image);
  // Cleared after the conversion, so that a value left by earlier calls is not reported as the
  // reason for a libpng failure.
  errno = 0;
  if (!encodePng(file, image.width, image.height, bytes.data(), PngEffort::kSmallest)) {
    throw std::runtime_error(name + ": cannot write the PNG" + becauseOf(errno));
  }
}

void writeExr(const Image& image, std::FILE* file, const std::string& name) {
  try {
    Imf::Header header(image.width, image.height);
    const char* names[] = {"R", "G", "B", "A"};
    for (const char* channel : names) header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
    // Declared before the OutputFile, so it is destroyed after it: the OutputFile's destructor
    // still writes through this stream.
    ExrOutput output(file, name);
    Imf::OutputFile exr(output, header);
    Imf::FrameBuffer frame;
    auto* base = const_cast<char*>(reinterpret_cast<const char*>(image.pixels.data()));
    for (std::size_t c = 0; c < 4; ++c) {
      // Each slice points at one channel inside the interleaved pixels, which relies on Rgba being
      // r, g, b, a as consecutive floats. With 16-byte pixels and a width of 100, G starts at byte
      // 4, steps 16 bytes per pixel and 1600 per row.
      frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), sizeof(Rgba),
                                        sizeof(Rgba) * static_cast<std::size_t>(image.width)));
    }
    exr.setFrameBuffer(frame);
    exr.writePixels(image.height);
  } catch (const std::exception& e) {
    throw std::runtime_error(name + ": cannot write the OpenEXR image: " + e.what());
  }
}

}  // namespace

std::vector<unsigned char> rgbaBytes(const Image& image) {
  // Sized by the pixel vector, while encodePng() reads width x height x 4 bytes: the two must
  // agree.
  std::vector<unsigned char> bytes(image.pixels.size() * 4);
  unsigned char* out = bytes.data();
  for (const Rgba& p : image.pixels) {
    out[0] = tabulatedSrgbByte(p.r);
    out[1] = tabulatedSrgbByte(p.g);
    out[2] = tabulatedSrgbByte(p.b);
    out[3] = alphaByte(p.a);
    out += 4;
  }
  return bytes;
}

// Only the last extension counts, so "a.exr.PNG" is a PNG. A file named just ".png" has no
// extension by std::filesystem's rules and gets no format.
std::optional<ImageFormat> imageFormat(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") return ImageFormat::kPng;
  if (extension == ".exr") return ImageFormat::kExr;
  return std::nullopt;
}

std::string pngBytes(const Image& image) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&data, &size);
  if (memory == nullptr) throw std::runtime_error("cannot encode the PNG" + becauseOf(errno));
  const std::vector<unsigned char> bytes = rgbaBytes(image);
  const bool encoded =
      encodePng(memory, image.width, image.height, bytes.data(), PngEffort::kFastest);
  // data and size are only sure to be up to date once the stream is flushed or closed, so this
  // comes before they are read.
  const bool closed = std::fclose(memory) == 0;
  std::string png(data != nullptr ? data : "", size);
  // The buffer of open_memstream belongs to the caller; it is freed before the check below so that
  // a failure releases it too.
  std::free(data);
  if (!encoded || !closed) throw std::runtime_error("cannot encode the PNG");
  return png;
}

void writeImages(const std::vector<ImageFile>& files) {
  // A deque because a FileReplacement can be neither copied nor moved, and emplace_back leaves the
  // elements already there in place. If a later picture throws, destroying the deque removes the
  // new files not yet placed.
  std::deque<FileReplacement> pending;
  for (const ImageFile& file : files) {
    const std::optional<ImageFormat> format = imageFormat(file.path);
    if (!format) throw std::runtime_error(file.path + ": an image file name ends in .png or .exr");
    FileReplacement& written = pending.emplace_back(file.path);
    if (*format == ImageFormat::kExr) {
      writeExr(*file.image, written.file(), file.path);
    } else {
      writePng(*file.image, written.file(), file.path);
    }
    written.complete();
  }
  for (FileReplacement& written : pending) written.replaceTarget();
}

Image readExrImage(const std::string& path, int largestWidth, int largestHeight) {
  const std::int64_t mostPixels = std::int64_t{largestWidth} * largestHeight;
  Imf::RgbaInputFile file(path.c_str());
  const Imath::Box2i window = file.dataWindow();
  // Formed wide: the window's corners may lie anywhere in int's range.
  const std::int64_t declaredWidth = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t declaredHeight = std::int64_t{window.max.y} - window.min.y + 1;
  if (declaredWidth <= 0 || declaredHeight <= 0) throw std::runtime_error("the image is empty");
  // Dividing instead of multiplying keeps two huge declared sizes from overflowing. With limits of
  // 8192 x 4096, or 33554432 pixels, a height of 2048 allows a width of up to 16384, so 16384 x
  // 2048 is read and 16385 x 2048 refused.
  if (declaredWidth > mostPixels / declaredHeight) {
    throw std::runtime_error("it declares " + std::to_string(declaredWidth) + " x " +
                             std::to_string(declaredHeight) + " pixels; at most " +
                             std::to_string(mostPixels) + " (" + std::to_string(largestWidth) +
                             " x " + std::to_string(largestHeight) + ") are read");
  }
  const auto width = static_cast<int>(declaredWidth);
  const auto height = static_cast<int>(declaredHeight);
  Imf::Array2D<Imf::Rgba> halves(height, width);
  // The frame buffer is addressed by the file's own coordinates, which may
  // lie far from 0: offsets are formed wide.
  const std::ptrdiff_t origin =
      static_cast<std::ptrdiff_t>(window.min.x) + static_cast<std::ptrdiff_t>(window.min.y) * width;
  // Strides count pixels here, not bytes. For a window starting at (10, 20) with width 100 the
  // origin is 2010, and the file's pixel (10, 20) lands at 10 + 20 * 100 - 2010 = 0, the first
  // element.
  file.setFrameBuffer(&halves[0][0] - origin, 1, static_cast<std::size_t>(width));
  file.readPixels(window.min.y, window.max.y);
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Imf::Rgba& h = halves[y][x];
      // The file's own alpha is dropped.
      image.at(x, y) = {finiteChannel(h.r), finiteChannel(h.g), finiteChannel(h.b), 1.0f};
    }
  }
  return image;
}

}  // namespace nqp
