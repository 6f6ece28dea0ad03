/*
 * Renders the setup once with a tracer that keeps, tile by tile, each material call's hit together
 * with the directions and colors it was given. The timed replay then rebuilds the state of each
 * kept hit and calls the shader again, handing the kept answers back in the order they were given.
 * Both halves meet in the per-tile lists, filled while the constructor renders and only read
 * afterwards.
 */
#include "bench/libraryCalls.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "preview/renderer/renderState.h"
#include "preview/renderer/trace.h"
#include "preview/stage/reflectionDirections.h"

namespace nqp::bench {

namespace {

// Traces as the plain tracer does and keeps each call of the material with
// its answers.
class CallRecorder : public TileTracer {
 public:
  explicit CallRecorder(std::vector<RecordedCall>& calls) : calls_(calls) {}

  Rgba traceEyeSample(const RenderContext& render, ShadingStats& stats,
                      const EyeSample& sample) override {
    Sampler sampler(static_cast<std::uint32_t>(sample.x), static_cast<std::uint32_t>(sample.y),
                    sample.index);
    const PathContext path{render, sampler, stats, 0, *this};
    return traced(path, sample.ray());
  }
  Rgba traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                       DirectionKind kind) override {
    // Kept as an index, not a reference: tracing the reflection can append to calls_ and move its
    // elements.
    const std::size_t caller = open_.back();
    const Rgba color = traced(path, reflectionRay(from, asked, kind));
    calls_[caller].colors.push_back(color);
    return color;
  }
  Vec3 glossyDirection(const PathContext& path, const SurfacePoint& surface,
                       float shininess) override {
    const float u1 = path.sampler.nextFloat();
    const float u2 = path.sampler.nextFloat();
    // The qualifier is needed, as this method's own name hides the free function.
    const Vec3 direction = nqp::glossyDirection(surface.incoming, surface.normal,
                                                surface.geometricNormal, shininess, u1, u2);
    calls_[open_.back()].directions.push_back(direction);
    return direction;
  }
  void noteShaded(std::uint32_t /*recordBit*/) override {}

 private:
  Rgba traced(const PathContext& path, const Ray& ray) {
    Hit hit;
    // A ray that misses, or hits an object that wears no shader, gets no record of its own, but
    // its color still reaches the caller's list through traceReflection.
    if (!path.render.stage->intersect(ray.origin, ray.direction, 0.0f, &hit) ||
        !hit.object->wearsShader) {
      return shadeRay(path, ray);
    }
    // Nested hits stack up: with an empty list, an eye hit opens 0 and its reflection's hit opens
    // 1. Once 1 is popped, 0 is innermost again and receives the color.
    open_.push_back(calls_.size());
    calls_.push_back({hit, ray.direction, ray.type, path.depth, {}, {}});
    const Rgba color = shadeRay(path, ray);
    open_.pop_back();
    return color;
  }

  std::vector<RecordedCall>& calls_;
  std::vector<std::size_t> open_;  // the calls running, innermost last
};

class RecordingCalls : public TileTracing {
 public:
  explicit RecordingCalls(std::vector<std::vector<RecordedCall>>& tiles) : tiles_(tiles) {}
  void traceTile(std::size_t tile, SampleRange /*range*/,
                 const std::function<void(TileTracer&)>& work) override {
    // A recorder for each tile starts with no open calls and appends to that tile's list alone, so
    // different tiles share nothing here.
    CallRecorder recorder(tiles_[tile]);
    work(recorder);
  }

 private:
  std::vector<std::vector<RecordedCall>>& tiles_;
};

// Answers a call's requests from what it was answered before.
class RecordedAnswers : public TileTracer {
 public:
  explicit RecordedAnswers(const RecordedCall& call) : call_(call) {}
  Rgba traceEyeSample(const RenderContext& /*render*/, ShadingStats& /*stats*/,
                      const EyeSample& /*sample*/) override {
    return {};
  }
  Rgba traceReflection(const PathContext& /*path*/, const SurfacePoint& /*from*/, Vec3 /*asked*/,
                       DirectionKind /*kind*/) override {
    // The n-th request gets the n-th kept color, so a call must ask in its recorded order and no
    // more often than before.
    return call_.colors[color_++];
  }
  Vec3 glossyDirection(const PathContext& path, const SurfacePoint& /*surface*/,
                       float /*shininess*/) override {
    // Stands for the two numbers the recorder drew, so that the sampler moves on by as much.
    path.sampler.skip(2);
    return call_.directions[direction_++];
  }
  void noteShaded(std::uint32_t /*recordBit*/) override {}

 private:
  const RecordedCall& call_;
  std::size_t color_ = 0;
  std::size_t direction_ = 0;
};

}  // namespace

LibraryCalls::LibraryCalls(const RenderSetup& setup)
    : tiles_(tileCount(setup.description.render.width, setup.description.render.height)) {
  RecordingCalls recording(tiles_);
  // A copy, since the setup is const and the recording it points to lives only as long as this
  // constructor.
  RenderContext context = setup.context;
  context.tracing = &recording;
  const RenderSettings& settings = setup.description.render;
  SampleSums sums(settings.width, settings.height);
  renderPass(context, settings, {0, settings.samplesPerPixel}, sums);
}

std::uint64_t LibraryCalls::calls() const {
  std::uint64_t calls = 0;
  for (const std::vector<RecordedCall>& tile : tiles_) calls += tile.size();
  return calls;
}

double LibraryCalls::makeAgain(const RenderSetup& setup, int threads) const {
  // Holds until the method returns; it and the arena are built before the clock starts.
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
  tbb::task_arena arena(threads);
  const auto start = std::chrono::steady_clock::now();
  arena.execute([&] {
    tbb::parallel_for(
        std::size_t{0}, tiles_.size(),
        [&](std::size_t tile) {
          ShadingStats stats;
          // One per tile, so threads share no sampler; its seed doesn't shape the glossy
          // directions, which come from the record.
          Sampler sampler(0, 0, 0);
          for (const RecordedCall& call : tiles_[tile]) {
            // New for each call, so both positions start at zero. A reflection's own shading isn't
            // run inside its caller, which just receives the color; it has its own entry in the
            // list, so each recorded call runs once.
            RecordedAnswers answers(call);
            const PathContext path{setup.context, sampler, stats, call.depth, answers};
            PreviewState state = hitState(path, call.hit, call.incoming, call.type);
            miColor result{0.0f, 0.0f, 0.0f, 0.0f};
            callShader(state, *setup.context.material, &result);
          }
        },
        tbb::simple_partitioner());
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace nqp::bench
