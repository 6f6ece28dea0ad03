// The most rays a pixel can cost, from the material's parameters: what each
// kind of instance traces per call, how glossy samples multiply over the
// reflection levels with and without the sample falloff, and that a render
// where every reflection ray meets the material again costs exactly that.
#include <gtest/gtest.h>

#include <cstddef>

#include "preview/renderer/rayBound.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

const char* const kRamp = R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ])";

std::string instance(const std::string& name, const std::string& parameters) {
  return "shader \"" + name + "\" \"nq_rampReflection\" (" + parameters + ", " + kRamp + ")\n";
}

TEST(RayBound, GlossySamplesMultiplyOverTheReflectionLevels) {
  const struct {
    const char* what;
    std::string scene;  // the material is its last instance
    int depth;
    bool falloff;
    double raysPerEyeSample;
  } cases[] = {
      {"mirror", instance("m", R"("roughness" 0)"), 4, true, 1 + 4},
      {"rampOnly", instance("m", R"("rampOnly" on, "roughness" 0.5)"), 4, true, 1},
      {"glossy, falloff", instance("m", R"("roughness" 0.5, "samples" 8)"), 4, true,
       1 + 8 * (1 + 4 * (1 + 2 * (1 + 1)))},
      {"glossy, no falloff", instance("m", R"("roughness" 0.5, "samples" 8)"), 4, false,
       1 + 8 * (1 + 8 * (1 + 8 * (1 + 8)))},
      {"glossy, falloff past one sample", instance("m", R"("roughness" 0.5, "samples" 2)"), 4, true,
       1 + 2 * (1 + 1 * (1 + 1 * (1 + 1)))},
      {"glossy, 0 samples", instance("m", R"("roughness" 0.5, "samples" 0)"), 4, false, 1},
      {"glossy, samples -1", instance("m", R"("roughness" 0.5, "samples" -1)"), 1, false,
       1 + 4294967295.0},
      {"depth 0", instance("m", R"("roughness" 0.5, "samples" 8)"), 0, false, 1},
      {"attached roughness counts as glossy",
       "shader \"cells\" \"nqp_checker\" (\"high\" 0.5)\n" +
           instance("m", R"("roughness" = "cells", "samples" 8)"),
       4, true, 1 + 8 * (1 + 4 * (1 + 2 * (1 + 1)))},
      {"attached roughness, 0 samples: at least the mirror ray",
       "shader \"cells\" \"nqp_checker\" (\"high\" 0.5)\n" +
           instance("m", R"("roughness" = "cells", "samples" 0)"),
       3, true, 1 + 3},
      {"an instance attached to a helper's parameter traces on every call",
       instance("inner", R"("roughness" 0)") +
           "shader \"n\" \"nqp_noise\" (\"color1\" = \"inner\")\n"
           "shader \"m\" \"nq_rampReflection\" (\"rampOnly\" on, \"ramp\" [ { \"position\" 0.5, "
           "\"color\" = \"n\" } ])\n",
       3, true, 1 + 3},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const auto shaders = bindScene(scratch, c.scene);
    for (int samplesPerPixel : {1, 16}) {
      EXPECT_EQ(raysPerPixelBound(shaders->material(), samplesPerPixel, c.depth, c.falloff),
                samplesPerPixel * c.raysPerEyeSample)
          << c.what << ", " << samplesPerPixel << " spp";
    }
  }
}

// Between glossy walls facing each other every glossy ray meets a wall, so
// a pixel costs the bound: with the falloff the sampler grants 4, 2, 1
// samples over the levels, without it 4 at every level; an instance
// attached to a key traces its own rays on every call of the material.
TEST(RayBound, GlossyWallsCostTheBoundWithAndWithoutTheFalloff) {
  const std::string glossy = instance("m", R"("roughness" 0.5, "samples" 4)");
  const std::string withAttachedKey =
      instance("inner", R"("roughness" 0.5, "samples" 3)") +
      "shader \"m\" \"nq_rampReflection\" (\"roughness\" 0.5, \"samples\" 2, \"ramp\" [ { "
      "\"position\" 0.5, \"color\" = \"inner\" } ])\n";
  const struct {
    const std::string& scene;
    bool falloff;
    std::uint64_t raysPerEyeSample;
  } cases[] = {
      {glossy, true, 1 + 4 * (1 + 2 * (1 + 1))},
      {glossy, false, 1 + 4 * (1 + 4 * (1 + 4))},
      {withAttachedKey, true, 1 + (2 + 3) * (1 + (1 + 1) * (1 + (1 + 1)))},
      {withAttachedKey, false, 1 + (2 + 3) * (1 + (2 + 3) * (1 + (2 + 3)))},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const auto shaders = bindScene(scratch, c.scene);
    TinyRender tiny;
    tiny.material = &shaders->material();
    tiny.objects = facingWalls();
    tiny.camera = kBetweenTheWalls;
    tiny.settings = {4, 4, 2, 2};
    tiny.depth = 3;
    tiny.sampleFalloff = c.falloff;
    const RenderResult result = tiny.run();
    const std::uint64_t eyeSamples = std::uint64_t{4} * 4 * 2;
    EXPECT_EQ(result.stats.rays, eyeSamples * c.raysPerEyeSample) << c.raysPerEyeSample;
    EXPECT_EQ(raysPerPixelBound(shaders->material(), 2, tiny.depth, c.falloff),
              2.0 * static_cast<double>(c.raysPerEyeSample))
        << c.raysPerEyeSample;
  }
}

}  // namespace
}  // namespace nqp::testing
