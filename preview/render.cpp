/*
 * Renders an image by cutting it into small square tiles, each a task of its own in a oneTBB
 * arena. Every pixel averages its camera rays, and each tile counts its work in a local record
 * that is added to shared atomic totals once the tile is done. The thread that finishes a tile may
 * also report progress, and the totals are read for the result after all tiles have finished.
 */
#include "preview/render.h"

#include <tbb/blocked_range2d.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "preview/pixelSamples.h"
#include "preview/shading.h"

namespace nqp {

namespace {

// Small tiles: where glossy objects reflect each other a pixel can cost
// thousands of rays, and small tasks spread such pixels over all threads.
constexpr int kTileSize = 4;
constexpr double kProgressInterval = 0.5;  // seconds between progress reports

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gathers the tiles' counters and reports progress from whichever thread
// finishes a tile when a report is due.
class Progress {
 public:
  // The callback is kept by reference, so it must outlive this object.
  Progress(const ProgressCallback& callback, std::size_t tiles)
      : callback_(callback), tiles_(tiles), start_(Clock::now()) {}

  // Called from several threads at once. The counters are atomic, and the lock guards only the
  // reporting.
  void tileDone(const ShadingStats& stats) {
    rays_ += stats.rays;
    shaderCalls_ += stats.shaderCalls;
    shaderNanoseconds_ += stats.shaderNanoseconds;
    const std::size_t done = ++tilesDone_;
    if (!callback_) return;
    // A thread that finds another one reporting moves on to its next tile instead of waiting. The
    // callback therefore never runs twice at the same time.
    std::unique_lock<std::mutex> lock(reporting_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const double seconds = secondsSince(start_);
    if (seconds < nextReport_) return;
    // Counted from this report, not from when it was due: a tile finishing at 0.7 s reports, and
    // the next report is due at 1.2 s. The last tile gets no special treatment, so the callback
    // may never see a fraction of 1.
    nextReport_ = seconds + kProgressInterval;
    callback_({static_cast<double>(done) / static_cast<double>(tiles_), seconds, rays_.load()});
  }

  ShadingStats total() const {
    return {rays_.load(), shaderCalls_.load(), shaderNanoseconds_.load()};
  }
  double seconds() const { return secondsSince(start_); }

 private:
  const ProgressCallback& callback_;
  std::size_t tiles_;
  Clock::time_point start_;
  std::atomic<std::size_t> tilesDone_{0};
  std::atomic<std::uint64_t> rays_{0};
  std::atomic<std::uint64_t> shaderCalls_{0};
  std::atomic<std::int64_t> shaderNanoseconds_{0};
  std::mutex reporting_;
  double nextReport_ = kProgressInterval;
};

}  // namespace

int threadCount(int setting) { return setting > 0 ? setting : tbb::info::default_concurrency(); }

// The pixel's colour is the plain mean of its samples, so samplesPerPixel must be at least 1.
Rgba renderPixel(const RenderContext& context, int x, int y, int samplesPerPixel,
                 ShadingStats& stats) {
  const auto pixelX = static_cast<std::uint32_t>(x), pixelY = static_cast<std::uint32_t>(y);
  const PixelSamples pattern(pixelX, pixelY, static_cast<std::uint32_t>(samplesPerPixel));
  const Vec3 eye = context.camera->position();
  Rgba sum;
  for (int s = 0; s < samplesPerPixel; ++s) {
    const auto index = static_cast<std::uint32_t>(s);
    const PixelOffset offset = pattern.offset(index);
    const Vec3 direction = context.camera->rayDirection(static_cast<float>(x + offset.x),
                                                        static_cast<float>(y + offset.y));
    // Each sample has its own sampler, set up from the pixel and the sample's index rather than
    // from the thread, so its numbers do not depend on how tiles are scheduled.
    Sampler sampler(pixelX, pixelY, index);
    sum = sum + traceRay(context, sampler, stats, eye, direction, miRAY_EYE, 0);
  }
  const auto n = static_cast<float>(samplesPerPixel);
  return {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
}

RenderResult render(const RenderContext& context, const RenderSettings& settings,
                    const ProgressCallback& progressCallback) {
  RenderResult result;
  result.threads = threadCount(settings.threads);
  result.image = Image(settings.width, settings.height);
  // Rounded up so that a partial tile covers the remainder: a width of 10 gives (10 + 3) / 4 = 3
  // tiles, the last one cut to pixels 8 and 9 by the minimum below.
  const int tilesX = (settings.width + kTileSize - 1) / kTileSize;
  const int tilesY = (settings.height + kTileSize - 1) / kTileSize;
  Progress progress(progressCallback,
                    static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY));

  // The global limit lets the arena have more threads than cores.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(result.threads));
  tbb::task_arena arena(result.threads);
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range2d<int>(0, tilesY, 1, 0, tilesX, 1),
        [&](const tbb::blocked_range2d<int>& tiles) {
          for (int ty = tiles.rows().begin(); ty != tiles.rows().end(); ++ty) {
            for (int tx = tiles.cols().begin(); tx != tiles.cols().end(); ++tx) {
              // Local to the tile, so that counting within it needs no synchronisation.
              ShadingStats stats;
              const int x1 = std::min(settings.width, (tx + 1) * kTileSize);
              const int y1 = std::min(settings.height, (ty + 1) * kTileSize);
              for (int y = ty * kTileSize; y < y1; ++y) {
                for (int x = tx * kTileSize; x < x1; ++x) {
                  // Tiles do not overlap, so each pixel is written by one task and the image needs
                  // no lock.
                  result.image.at(x, y) =
                      renderPixel(context, x, y, settings.samplesPerPixel, stats);
                }
              }
              progress.tileDone(stats);
            }
          }
        },
        // One tile per task: a few tiles cost far more than the rest.
        tbb::simple_partitioner());
  });
  // Read only after execute() has returned, when every tile has added its counts.
  result.stats = progress.total();
  result.seconds = progress.seconds();
  return result;
}

}  // namespace nqp
