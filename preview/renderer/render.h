// Renders the image: tiles in parallel, several eye samples per pixel spread
// by PixelSamples, each followed with its own sampler, so that the image is
// the same for any number of threads.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "preview/io/image.h"
#include "preview/renderer/pathContext.h"
#include "preview/renderer/tileTracer.h"

namespace nqp {

struct RenderSettings {
  int width = 640;
  int height = 480;
  int samplesPerPixel = 16;
  int threads = 0;                // 0: all cores
  double progressInterval = 0.5;  // seconds between progress reports
};

struct RenderProgress {
  // Of the rays the tiles are estimated to trace, from one eye sample at each
  // tile's centre traced before the render (only when progress is reported),
  // so that it advances with the work, which varies greatly from tile to tile.
  double fractionDone = 0.0;
  double seconds = 0.0;
  std::uint64_t rays = 0;
};

struct RenderResult {
  Image image;
  ShadingStats stats;
  double seconds = 0.0;
  int threads = 0;
};

// Called now and then from a rendering thread, never from two at once.
using ProgressCallback = std::function<void(const RenderProgress&)>;

RenderResult render(const RenderContext& context, const RenderSettings& settings,
                    const ProgressCallback& progress = {});

// The running sum of every pixel's eye samples, so that a render can be
// refined in passes. Each pixel adds its samples in their order, so that
// passes over [0, k) and [k, n) leave the very sums, bit for bit, that one
// pass over [0, n) leaves, and the average at the full count is render()'s.
struct SampleSums {
  int width = 0;
  int height = 0;
  std::vector<Rgba> sums;  // rows from the top

  SampleSums(int w, int h)
      : width(w), height(h), sums(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  // The picture of the first `count` samples of every pixel.
  Image average(int count) const;
};

struct PassResult {
  ShadingStats stats;
  double seconds = 0.0;
  bool cancelled = false;  // the sums are then incomplete
};

// Adds the samples of the range to every pixel's sum, the pattern laid out
// for settings.samplesPerPixel. A tile not yet started when *cancel turns
// true is skipped, so that a pass stops within a few tiles of being called
// off. Each tile is traced with the tracer context.tracing gives it (the
// plain one without): the same sums with any.
PassResult renderPass(const RenderContext& context, const RenderSettings& settings,
                      SampleRange range, SampleSums& sums,
                      const std::atomic<bool>* cancel = nullptr,
                      const ProgressCallback& progress = {});

// The shade of one pixel: the average of its eye samples.
Rgba renderPixel(const RenderContext& context, int x, int y, int samplesPerPixel,
                 ShadingStats& stats);

// The tiles a pass cuts an image of the size into (the index a record
// keeps them by).
std::size_t tileCount(int width, int height);

// The number of threads rendering with the setting: all cores for 0.
int threadCount(int setting);

}  // namespace nqp
