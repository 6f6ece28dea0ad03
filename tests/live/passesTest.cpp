// Rendering in passes, as the live page refines: sums over sample ranges
// give render()'s image at the full count, bit for bit, and a pass that is
// called off stops at the tile it has reached.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

class Passes : public ::testing::Test {
 protected:
  // The initializers follow the order of the members: scratch_ must exist before bindScene() uses
  // it. context_ is then given pointers to other members, so it is usable only as long as the
  // fixture lives.
  Passes()
      : shaders_(bindScene(scratch_, R"(
          shader "m" "nq_rampReflection" ("roughness" 0.2, "samples" 3,
            "ramp" [ { "position" 0, "color" 1 0.5 0.25 }, { "position" 1, "color" 0.2 0.6 1 } ]))")),
        stage_(stageWith(true, true)),
        camera_(CameraSettings{}, kWidth, kHeight),
        sky_(skyEnvironment()) {
    context_.stage = &stage_;
    context_.material = &shaders_->material();
    context_.camera = &camera_;
    context_.environment = sky_.get();
    context_.maxDepth = 3;
  }

  static RenderSettings settings(int samplesPerPixel, int threads) {
    RenderSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.samplesPerPixel = samplesPerPixel;
    s.threads = threads;
    return s;
  }

  static constexpr int kWidth = 24;
  static constexpr int kHeight = 16;
  ScratchDirectory scratch_;
  std::unique_ptr<BoundShaders> shaders_;
  Stage stage_;
  Camera camera_;
  std::unique_ptr<Environment> sky_;
  RenderContext context_;
};

TEST_F(Passes, PassesSummedToTheFullCountGiveRendersImage) {
  // Ranges are half open and adjoin from 0 up to the full count: 7 samples are split as 1 + 1 + 2
  // + 3, with {2, 4} covering samples 2 and 3.
  const struct {
    int samplesPerPixel;
    std::vector<SampleRange> passes;
  } cases[] = {
      {1, {{0, 1}}},
      {2, {{0, 1}, {1, 2}}},
      {7, {{0, 1}, {1, 2}, {2, 4}, {4, 7}}},
      {16, {{0, 1}, {1, 2}, {2, 4}, {4, 8}, {8, 16}}},
      {9, {{0, 5}, {5, 6}, {6, 9}}},
  };
  for (const auto& c : cases) {
    const RenderResult whole = render(context_, settings(c.samplesPerPixel, 3));
    SampleSums sums(kWidth, kHeight);
    std::uint64_t rays = 0;
    for (const SampleRange& range : c.passes) {
      // Five threads against the three of render(), so the image must not depend on the number of
      // threads. Each pass adds to the same sums.
      const PassResult pass = renderPass(context_, settings(c.samplesPerPixel, 5), range, sums);
      EXPECT_FALSE(pass.cancelled);
      rays += pass.stats.rays;
    }
    EXPECT_TRUE(bitIdentical(sums.average(c.samplesPerPixel), whole.image)) << c.samplesPerPixel;
    // Equal ray counts mean that the passes together traced no more and no less than the single
    // render.
    EXPECT_EQ(rays, whole.stats.rays) << c.samplesPerPixel;
  }
}

TEST_F(Passes, APassCalledOffStopsAtTheTileItHasReached) {
  const RenderResult whole = render(context_, settings(2, 1));
  std::atomic<bool> cancel{false};
  SampleSums sums(kWidth, kHeight);
  RenderSettings oneThread = settings(2, 1);
  oneThread.progressInterval = 0.0;  // a report after every tile
  int tilesReported = 0;
  const PassResult pass =
      renderPass(context_, oneThread, {0, 2}, sums, &cancel, [&](const RenderProgress&) {
        ++tilesReported;
        cancel = true;
      });
  EXPECT_TRUE(pass.cancelled);
  EXPECT_EQ(tilesReported, 1);
  EXPECT_GT(pass.stats.rays, 0u);
  // With one thread, no other tile is under way when the first report sets the flag. Less than a
  // quarter of the whole render's rays shows that the pass did not go on through the remaining
  // tiles.
  EXPECT_LT(pass.stats.rays * 4, whole.stats.rays);

  SampleSums untouched(kWidth, kHeight);
  // The flag is still set from the pass above, so this one must end before its first ray.
  const PassResult never = renderPass(context_, settings(2, 4), {0, 2}, untouched, &cancel);
  EXPECT_TRUE(never.cancelled);
  EXPECT_EQ(never.stats.rays, 0u);
}

}  // namespace
}  // namespace nqp::testing
