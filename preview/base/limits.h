// The limits of nqpreview, in one place: the command line checks its
// options against them and --help states them, the live page's server
// checks every edit and request against them and lists them in /api/info,
// and the README's tables give these numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nqp {

// Image width and height on the command line.
constexpr int kLargestImageSide = 16384;
// Image width and height on the live page, and the width of its ramp bar:
// the command line's size is cut to it when the server starts.
constexpr int kLargestPageSide = 4096;
constexpr int kMostSamplesPerPixel = 65536;
// Reflection depth; deeper rays see the environment.
constexpr int kDeepestReflection = 64;
constexpr int kMostThreads = 1024;

// A render whose pixels may cost more eye and reflection rays than this is
// warned of on the command line and refused on the live page, which is to
// stay interactive.
constexpr double kMostRaysPerPixel = 1e7;

// The live session's record of the last render's rays, by default
// (--record-memory): enough for every sample of the default scene at
// 1920 x 1080 x 16 (about 2.7 GiB; 0.4 GiB at the page's 640 x 480). The
// most it may be given is a bound on typing errors rather than on any
// machine: the record takes memory as rays are recorded, not up front.
constexpr std::size_t kDefaultRecordMiB = 3072;
constexpr std::size_t kMostRecordMiB = std::size_t{1} << 20;  // 1 TiB

// The swatch: one band per interpolation mode.
constexpr int kSwatchWidth = 512;
constexpr int kSwatchBandHeight = 32;

// The most pixels an environment image may have, checked before any is
// read: 16384 x 8192, the largest latitude-longitude maps in common use.
// Reading takes 24 bytes a pixel, 3 GiB at this size.
constexpr int kLargestEnvironmentWidth = 16384;
constexpr int kLargestEnvironmentHeight = 8192;
constexpr std::int64_t kMostEnvironmentPixels =
    std::int64_t{kLargestEnvironmentWidth} * kLargestEnvironmentHeight;

// The largest OBJ file read. Loading a mesh takes about eight times its
// file's size in memory (2 GB for one of 8 M triangles in 242 MiB).
constexpr std::uintmax_t kLargestObjFileBytes = std::uintmax_t{256} << 20;  // 256 MiB

// The largest scene read from a pipe: it is held in memory as it comes,
// and one that brings more is refused rather than grown without end.
constexpr std::size_t kMostPipedSceneBytes = std::size_t{256} << 20;  // 256 MiB

// The largest request body the live page's server reads.
constexpr std::size_t kLargestRequestBody = std::size_t{1} << 20;  // 1 MiB

}  // namespace nqp
