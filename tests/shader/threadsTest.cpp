// Calls on many threads at once give, bit for bit, what they give on one.
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tests/shader/shading.h"

namespace {

// One shading call's whole input; each thread builds its own copy, since a
// script records the calls made through it.
struct Scene {
  Scene(scripted::ParamBlock parameters, miInteger rayType)
      : block(std::move(parameters)), state(rayType) {}

  scripted::ParamBlock block;
  scripted::RenderState state;
  scripted::Script script;
  std::unique_ptr<Scene> inner;  // shaded inside every traced ray, when set

  miColor shade() {
    miColor result = untouchedPattern();
    scripted::run(script, &result, state, block);
    return result;
  }
};

std::unique_ptr<Scene> makeScene(int variant) {
  const float s = static_cast<float>(variant % 11) / 10.0f;
  auto scene = std::make_unique<Scene>(
      scripted::ParamBlock({key(0.9f, 1, 1, 1), key(0.1f, 0.2f, 0, 0), key(0.5f, 0, 1, 0.5f)},
                           variant % 3),
      variant % 7 == 6 ? miRAY_SHADOW : variant % 4);
  nq_rampReflection_params* p = scene->block.params();
  p->interpolation = variant % 6;
  lookAt(scene->script, s);
  scene->script.traced = {{0.5f, 0.25f, 0.125f, 1}, {0.3f, 0.6f, 0.9f, 0.7f}};
  switch (variant % 4) {
    case 0:
      p->rampOnly = 1;
      break;
    case 1:  // mirror
      break;
    case 2:  // glossy, the count lowered mid-loop, attached parameters
      scene->block.attach(&p->roughness, 0.2f + s);
      scene->block.attach(&scene->block.key(1)->color, miColor{0.7f, 0.1f, 0.3f, 0});
      scene->state.shader.ghost_offs = scene->block.ghostOffset();
      scene->script.sampler = scripted::lowerCountAt(3, 5);
      break;
    case 3: {  // glossy with a nested call in every ray
      p->roughness = 0.5f;
      p->samples = 3;
      scene->inner = makeScene(variant + 1);
      Scene* inner = scene->inner.get();
      scene->script.onTrace = [inner](unsigned, miColor* traced, miState*, const miVector*) {
        *traced = inner->shade();
      };
      break;
    }
  }
  return scene;
}

TEST(Threads, ConcurrentCallsGiveTheSingleThreadedResults) {
  constexpr int kVariants = 44;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<miColor> expected;
  for (int v = 0; v < kVariants; ++v) expected.push_back(makeScene(v)->shade());

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<Scene>> scenes;
      for (int v = 0; v < kVariants; ++v) scenes.push_back(makeScene(v));
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kVariants; ++i) {
          // Each thread in its own order.
          const auto v = static_cast<std::size_t>((i * 7 + t + round) % kVariants);
          if (!sameBits(scenes[v]->shade(), expected[v])) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
