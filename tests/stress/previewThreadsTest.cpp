// A short preview render on 8 threads through nqpreview's own renderer
// functions (glossy rays that reach the second sphere and call the shader
// again, an attached roughness and key color), every pixel equal bit for bit
// to the same pixel rendered on one thread. The threads are plain
// std::threads, so that ThreadSanitizer sees how work is handed to them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "preview/renderer/render.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/stage/camera.h"
#include "preview/stage/environment.h"
#include "preview/stage/stage.h"
#include "preview/stage/stageSetup.h"
#include "tests/support/builtShading.h"

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;
constexpr int kSamplesPerPixel = 2;
constexpr int kThreads = 8;

TEST(Concurrency, PreviewThreadsRenderTheImageOfOne) {
  const nqp::BoundShaders shaders(nqp::testing::builtShading(NQ_THREADED_SCENE));
  const std::unique_ptr<nqp::Environment> sky = nqp::skyEnvironment();
  const nqp::Stage stage(nqp::buildStage(nqp::StageSettings{}));
  const nqp::Camera camera(nqp::CameraSettings{}, kWidth, kHeight);
  nqp::RenderContext context;
  context.stage = &stage;
  context.material = &shaders.material();
  context.camera = &camera;
  context.environment = sky.get();
  context.maxDepth = 3;

  const std::size_t pixels = std::size_t{kWidth} * kHeight;
  std::vector<nqp::Rgba> alone(pixels);
  std::vector<nqp::Rgba> together(pixels);
  nqp::ShadingStats aloneStats;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      alone[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
          nqp::renderPixel(context, x, y, kSamplesPerPixel, aloneStats);
    }
  }

  std::vector<nqp::ShadingStats> stats(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int y = t; y < kHeight; y += kThreads) {
        for (int x = 0; x < kWidth; ++x) {
          together[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
              nqp::renderPixel(context, x, y, kSamplesPerPixel, stats[static_cast<std::size_t>(t)]);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  int differing = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared.
    differing += std::memcmp(&alone[i], &together[i], sizeof alone[i]) != 0 ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
  std::uint64_t calls = 0;
  for (const nqp::ShadingStats& s : stats) calls += s.shaderCalls;
  EXPECT_EQ(calls, aloneStats.shaderCalls);
  // Reflections reached the shader again: more calls than pixels hit directly.
  EXPECT_GT(aloneStats.shaderCalls, pixels / 4);
}

}  // namespace
