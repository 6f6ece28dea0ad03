#include "preview/renderer/render.h"

#include <tbb/blocked_range2d.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "preview/renderer/plainTracer.h"
#include "preview/renderer/taskHandOver.h"
#include "preview/stage/pixelSamples.h"

namespace nqp {

namespace {

// Small tiles: where glossy objects reflect each other a pixel can cost
// thousands of rays, and small tasks spread such pixels over all threads.
constexpr int kTileSize = 4;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Tile {
  int x0, y0, x1, y1;  // pixels [x0, x1) x [y0, y1)
  int pixels() const { return (x1 - x0) * (y1 - y0); }
};

// The image cut into tiles, numbered row by row.
class TileGrid {
 public:
  TileGrid(int width, int height)
      : width_(width),
        height_(height),
        columns_((width + kTileSize - 1) / kTileSize),
        rows_((height + kTileSize - 1) / kTileSize) {}

  std::size_t size() const {
    return static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  }

  // Runs body(index, tile) for every tile, in parallel in the current arena.
  template <typename Body>
  void forEach(const Body& body) const {
    TaskHandOver handOver;
    tbb::parallel_for(
        tbb::blocked_range2d<int>(0, rows_, 1, 0, columns_, 1),
        [&](const tbb::blocked_range2d<int>& tiles) {
          handOver.taken();
          for (int ty = tiles.rows().begin(); ty != tiles.rows().end(); ++ty) {
            for (int tx = tiles.cols().begin(); tx != tiles.cols().end(); ++tx) {
              const auto index = static_cast<std::size_t>(ty) * static_cast<std::size_t>(columns_) +
                                 static_cast<std::size_t>(tx);
              body(index,
                   Tile{tx * kTileSize, ty * kTileSize, std::min(width_, (tx + 1) * kTileSize),
                        std::min(height_, (ty + 1) * kTileSize)});
            }
          }
          handOver.done();
        },
        // One tile per task: a few tiles cost far more than the rest.
        tbb::simple_partitioner());
    handOver.joined();
  }

 private:
  int width_, height_, columns_, rows_;
};

// Adds the pixel's eye samples of the range, in order, to its sum.
void addEyeSamples(const RenderContext& context, int x, int y, int samplesPerPixel,
                   SampleRange range, Rgba& sum, ShadingStats& stats, TileTracer& tracer) {
  const PixelSamples pattern(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                             static_cast<std::uint32_t>(samplesPerPixel));
  for (int s = range.first; s < range.end; ++s) {
    sum =
        sum + tracer.traceEyeSample(
                  context, stats, {*context.camera, pattern, x, y, static_cast<std::uint32_t>(s)});
  }
}

// Adds the tile's eye samples of the range to its pixels' sums.
void addTileSamples(const RenderContext& context, const RenderSettings& settings, SampleRange range,
                    const Tile& tile, SampleSums& sums, ShadingStats& stats, TileTracer& tracer) {
  for (int y = tile.y0; y < tile.y1; ++y) {
    for (int x = tile.x0; x < tile.x1; ++x) {
      Rgba& sum = sums.sums[static_cast<std::size_t>(y) * static_cast<std::size_t>(sums.width) +
                            static_cast<std::size_t>(x)];
      addEyeSamples(context, x, y, settings.samplesPerPixel, range, sum, stats, tracer);
    }
  }
}

Rgba averageOf(const Rgba& sum, int count) {
  const auto n = static_cast<float>(count);
  return {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
}

// The rays each tile will trace, estimated from the first eye sample of its
// centre pixel: a probe costing about 1 / (16 spp) of the render, of costs
// that differ by orders of magnitude from tile to tile.
std::vector<std::uint64_t> estimatedTileWork(const RenderContext& context,
                                             const RenderSettings& settings, SampleRange range,
                                             const TileGrid& grid) {
  std::vector<std::uint64_t> work(grid.size());
  const auto passSamples = static_cast<std::uint64_t>(range.end - range.first);
  grid.forEach([&](std::size_t index, const Tile& tile) {
    const int x = (tile.x0 + tile.x1) / 2;
    const int y = (tile.y0 + tile.y1) / 2;
    ShadingStats probe;
    Rgba ignored;
    addEyeSamples(context, x, y, settings.samplesPerPixel, {0, 1}, ignored, probe, plainTracer());
    work[index] = probe.rays * passSamples * static_cast<std::uint64_t>(tile.pixels());
  });
  return work;
}

// Gathers the tiles' counters and, with a callback, reports the share of the
// estimated work done from whichever thread finishes a tile when a report
// is due.
class Progress {
 public:
  Progress(const ProgressCallback& callback, double interval, Clock::time_point start,
           std::vector<std::uint64_t> tileWork)
      : callback_(callback),
        interval_(interval),
        start_(start),
        tileWork_(std::move(tileWork)),
        nextReport_(interval) {
    for (std::uint64_t work : tileWork_) totalWork_ += work;
  }

  void tileDone(std::size_t tile, const ShadingStats& stats) {
    rays_ += stats.rays;
    shaderCalls_ += stats.shaderCalls;
    shaderNanoseconds_ += stats.shaderNanoseconds;
    if (!callback_) return;
    const std::uint64_t done = workDone_ += tileWork_[tile];
    std::unique_lock<std::mutex> lock(reporting_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const double seconds = secondsSince(start_);
    if (seconds < nextReport_) return;
    nextReport_ = seconds + interval_;
    callback_({static_cast<double>(done) / static_cast<double>(totalWork_), seconds, rays_.load()});
  }

  ShadingStats total() const {
    return {rays_.load(), shaderCalls_.load(), shaderNanoseconds_.load()};
  }

 private:
  const ProgressCallback& callback_;
  double interval_;
  Clock::time_point start_;
  std::vector<std::uint64_t> tileWork_;  // empty without a callback
  std::uint64_t totalWork_ = 0;
  std::atomic<std::uint64_t> workDone_{0};
  std::atomic<std::uint64_t> rays_{0};
  std::atomic<std::uint64_t> shaderCalls_{0};
  std::atomic<std::int64_t> shaderNanoseconds_{0};
  std::mutex reporting_;
  double nextReport_;
};

}  // namespace

std::size_t tileCount(int width, int height) { return TileGrid(width, height).size(); }

int threadCount(int setting) { return setting > 0 ? setting : tbb::info::default_concurrency(); }

Rgba renderPixel(const RenderContext& context, int x, int y, int samplesPerPixel,
                 ShadingStats& stats) {
  Rgba sum;
  addEyeSamples(context, x, y, samplesPerPixel, {0, samplesPerPixel}, sum, stats, plainTracer());
  return averageOf(sum, samplesPerPixel);
}

Image SampleSums::average(int count) const {
  Image image(width, height);
  for (std::size_t i = 0; i < sums.size(); ++i) image.pixels[i] = averageOf(sums[i], count);
  return image;
}

PassResult renderPass(const RenderContext& context, const RenderSettings& settings,
                      SampleRange range, SampleSums& sums, const std::atomic<bool>* cancel,
                      const ProgressCallback& progressCallback) {
  const Clock::time_point start = Clock::now();
  PassResult result;
  const int threads = threadCount(settings.threads);
  const TileGrid grid(sums.width, sums.height);

  // The global limit lets the arena have more threads than cores.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  arena.execute([&] {
    Progress progress(progressCallback, settings.progressInterval, start,
                      progressCallback ? estimatedTileWork(context, settings, range, grid)
                                       : std::vector<std::uint64_t>());
    TileTracing& tracing = context.tracing != nullptr ? *context.tracing : plainTracing();
    std::atomic<bool> skipped{false};
    grid.forEach([&](std::size_t index, const Tile& tile) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        skipped.store(true, std::memory_order_relaxed);
        return;
      }
      ShadingStats stats;
      tracing.traceTile(index, range, [&](TileTracer& tracer) {
        addTileSamples(context, settings, range, tile, sums, stats, tracer);
      });
      progress.tileDone(index, stats);
    });
    result.stats = progress.total();
    result.cancelled = skipped.load();
  });
  result.seconds = secondsSince(start);
  return result;
}

RenderResult render(const RenderContext& context, const RenderSettings& settings,
                    const ProgressCallback& progress) {
  SampleSums sums(settings.width, settings.height);
  const PassResult pass =
      renderPass(context, settings, {0, settings.samplesPerPixel}, sums, nullptr, progress);
  RenderResult result;
  result.image = sums.average(settings.samplesPerPixel);
  result.stats = pass.stats;
  result.seconds = pass.seconds;
  result.threads = threadCount(settings.threads);
  return result;
}

}  // namespace nqp
