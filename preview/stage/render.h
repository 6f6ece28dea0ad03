// Renders the image: tiles in parallel, several eye samples per pixel spread
// by PixelSamples, each followed with its own sampler, so that the image is
// the same for any number of threads.
#pragma once

#include <functional>

#include "preview/io/image.h"
#include "preview/stage/pathContext.h"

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

// The shade of one pixel: the average of its eye samples.
Rgba renderPixel(const RenderContext& context, int x, int y, int samplesPerPixel,
                 ShadingStats& stats);

// The number of threads rendering with the setting: all cores for 0.
int threadCount(int setting);

}  // namespace nqp
