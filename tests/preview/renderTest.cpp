// Renders through the real shader library: images that do not depend on
// runs or threads, what the ramp and the mirror show, the depth limit, an
// attached roughness, and the ray types the shader declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "preview/renderer/renderState.h"
#include "preview/stage/pixelSamples.h"
#include "preview/stage/reflectionDirections.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

constexpr Rgba kEnvironment{0.125f, 0.25f, 0.5f, 1.0f};

std::string instanceText(const std::string& parameters) {
  return "shader \"m\" \"nq_rampReflection\" (" + parameters + ")\n";
}

TEST(Render, ImagesAreTheSameRunToRunAndForAnyThreadCount) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(scratch, instanceText(R"(
      "roughness" 0.3, "samples" 3,
      "ramp" [ { "position" 0, "color" 1 0.5 0.25 }, { "position" 1, "color" 0.25 0.5 1 } ])"));
  TinyRender tiny;
  tiny.material = &shaders->material();
  tiny.objects = stageWith(true, true);
  tiny.environment = skyEnvironment();
  tiny.settings = {40, 24, 2, 4};
  tiny.depth = 3;
  const RenderResult first = tiny.run();
  const RenderResult again = tiny.run();
  tiny.settings.threads = 1;
  const RenderResult single = tiny.run();
  tiny.settings.threads = 8;
  const RenderResult eight = tiny.run();
  EXPECT_TRUE(bitIdentical(first.image, again.image));
  EXPECT_TRUE(bitIdentical(single.image, eight.image));
  EXPECT_TRUE(bitIdentical(first.image, single.image));
  EXPECT_EQ(single.stats.shaderCalls, eight.stats.shaderCalls);
  EXPECT_EQ(single.stats.rays, eight.stats.rays);
  EXPECT_EQ(eight.threads, 8);
}

TEST(Render, OneKeyRampOnlyGivesTheKeyOverTheObjectAndTheEnvironmentElsewhere) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(
      scratch,
      instanceText(R"("rampOnly" on, "ramp" [ { "position" 0.5, "color" 0.25 0.5 0.75 } ])"));
  TinyRender tiny;
  tiny.material = &shaders->material();
  tiny.objects = stageWith(false, false);
  const RenderResult result = tiny.run();
  const float alpha = ((0.25f + 0.5f) + 0.75f) / 3.0f;
  const Rgba key{0.25f, 0.5f, 0.75f, alpha};
  int onObject = 0;
  int elsewhere = 0;
  for (const Rgba& pixel : result.image.pixels) {
    if (samePixel(pixel, key)) {
      ++onObject;
    } else {
      EXPECT_TRUE(samePixel(pixel, kEnvironment));
      ++elsewhere;
    }
  }
  EXPECT_TRUE(samePixel(result.image.at(16, 16), key));
  EXPECT_GT(onObject, 0);
  EXPECT_GT(elsewhere, 0);
  EXPECT_EQ(result.stats.rays, 32u * 32u);  // eye rays alone: rampOnly traces nothing
}

// A sphere of radius 1 straight in front of the camera, 5 units away, white
// over black: its coverage centre (the pixel positions weighted by how much
// of each pixel it covers) is the image centre, unless the eye samples lean
// to one side of their pixels. Each pixel on the outline adds an error of
// its own, so the centre's error shrinks with the square root of the
// sphere's size in pixels: at 128 x 128 it is twice that at 512 x 512, where
// the bounds are 0.03, 0.015 and 0.01 pixels.
TEST(Render, SphereStraightAheadCoversTheImageCentreAtAnySampleCount) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(
      scratch, instanceText(R"("rampOnly" on, "ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  const struct {
    int samplesPerPixel;
    double bound;  // pixels
  } cases[] = {{3, 0.06}, {8, 0.03}, {32, 0.02}};
  for (const auto& c : cases) {
    TinyRender tiny;
    tiny.material = &shaders->material();
    tiny.objects = stageWith(false, false);
    tiny.camera = {{0.0f, 1.0f, 5.0f}, {0.0f, 1.0f, 0.0f}, 40.0f};
    tiny.environment = constantEnvironment({0.0f, 0.0f, 0.0f, 1.0f});
    tiny.settings = {128, 128, c.samplesPerPixel, 0};
    const Image image = tiny.run().image;
    double covered = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const double coverage = image.at(x, y).r;
        covered += coverage;
        sumX += coverage * (x + 0.5);
        sumY += coverage * (y + 0.5);
      }
    }
    const double offCentre =
        std::hypot(sumX / covered - image.width / 2.0, sumY / covered - image.height / 2.0);
    EXPECT_LT(offCentre, c.bound) << c.samplesPerPixel << " samples per pixel";
  }
}

TEST(Render, MirrorBallWithAFlatWhiteRampShowsTheEnvironment) {
  const ScratchDirectory scratch;
  const auto shaders =
      bindScene(scratch, instanceText(R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  TinyRender tiny;
  tiny.material = &shaders->material();
  tiny.objects = stageWith(false, false);
  tiny.environment = skyEnvironment();
  const RenderResult result = tiny.run();

  // Each pixel's one eye sample, followed as the renderer does: where it hits
  // the ball, the pixel is the sky along the mirror direction.
  const Stage stage(tiny.objects);
  const Camera camera(tiny.camera, tiny.settings.width, tiny.settings.height);
  int mirrored = 0;
  for (int y = 0; y < tiny.settings.height; ++y) {
    for (int x = 0; x < tiny.settings.width; ++x) {
      const PixelOffset offset =
          PixelSamples(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 1).offset(0);
      const Vec3 eye =
          camera.rayDirection(static_cast<float>(x + offset.x), static_cast<float>(y + offset.y));
      Hit hit;
      Rgba expected = tiny.environment->radiance(eye);
      if (stage.intersect(camera.position(), eye, 0.0f, &hit)) {
        expected = tiny.environment->radiance(
            normalize(mirrorDirection(eye, hit.normal, hit.geometricNormal)));
        ++mirrored;
      }
      EXPECT_TRUE(samePixel(result.image.at(x, y), expected)) << x << "," << y;
    }
  }
  EXPECT_GT(mirrored, 100);
}

TEST(Render, FacingMirrorsStopAtTheDepthLimit) {
  const ScratchDirectory scratch;
  const auto shaders =
      bindScene(scratch, instanceText(R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  for (int depth : {0, 1, 5, 12}) {
    TinyRender tiny;
    tiny.material = &shaders->material();
    tiny.objects = facingWalls();
    tiny.camera = kBetweenTheWalls;
    tiny.settings = {8, 8, 2, 2};
    tiny.depth = depth;
    const RenderResult result = tiny.run();
    const std::uint64_t eyeSamples = std::uint64_t{8} * 8 * 2;
    const auto depthCount = static_cast<std::uint64_t>(depth);
    EXPECT_EQ(result.stats.shaderCalls, eyeSamples * (depthCount + 1)) << depth;
    EXPECT_EQ(result.stats.rays, eyeSamples * (depthCount + 1)) << depth;
    EXPECT_TRUE(samePixel(result.image.at(4, 4), kEnvironment)) << depth;
  }
}

// The left half of the image sees mirrors facing each other, where every
// eye sample costs depth + 1 rays, the right half the environment, one ray:
// the share reported done follows the rays traced, not the tiles done.
TEST(Render, ProgressReportsTheShareOfTheWorkDone) {
  const ScratchDirectory scratch;
  const auto shaders =
      bindScene(scratch, instanceText(R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  TinyRender tiny;
  tiny.material = &shaders->material();
  tiny.objects = facingWalls(0.0f);
  tiny.camera = kBetweenTheWalls;
  tiny.settings = {16, 8, 2, 1, 0.0};  // one thread, a report after every tile
  tiny.depth = 12;
  std::vector<RenderProgress> reports;
  const RenderResult result = tiny.run([&](const RenderProgress& p) { reports.push_back(p); });
  const std::uint64_t halfOfTheEyeSamples = std::uint64_t{8} * 8 * 2;
  ASSERT_EQ(result.stats.rays, halfOfTheEyeSamples * 13 + halfOfTheEyeSamples);
  ASSERT_EQ(reports.size(), 4u * 2u);  // tiles of 4 x 4 pixels
  for (const RenderProgress& report : reports) {
    EXPECT_NEAR(report.fractionDone,
                static_cast<double>(report.rays) / static_cast<double>(result.stats.rays), 1e-12)
        << report.rays << " rays";
  }
  EXPECT_EQ(reports.back().fractionDone, 1.0);
}

TEST(Render, AttachedRoughnessVariesWhereTheHelperDoes) {
  const ScratchDirectory scratch;
  const std::string ramp = R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ], "samples" 4)";
  const std::string scene = R"(
shader "cells" "nqp_checker" ("low" 0, "high" 0.6, "size" 0.4)
shader "attached" "nq_rampReflection" ("roughness" = "cells", )" +
                            ramp + R"()
shader "mirror" "nq_rampReflection" ()" +
                            ramp + R"()
shader "glossy" "nq_rampReflection" ("roughness" 0.6, )" +
                            ramp + R"()
)";
  const auto renderWith = [&](const char* name) {
    const auto shaders = bindScene(scratch, scene, name);
    TinyRender tiny;
    tiny.material = &shaders->material();
    tiny.objects = stageWith(true, false);
    tiny.environment = skyEnvironment();
    tiny.settings = {48, 32, 1, 2};
    return tiny.run().image;
  };
  const Image attached = renderWith("attached");
  const Image mirror = renderWith("mirror");
  const Image glossy = renderWith("glossy");
  int likeMirror = 0;
  int likeGlossy = 0;
  for (std::size_t i = 0; i < attached.pixels.size(); ++i) {
    if (samePixel(mirror.pixels[i], glossy.pixels[i])) continue;  // not on the ball
    const bool isMirror = samePixel(attached.pixels[i], mirror.pixels[i]);
    const bool isGlossy = samePixel(attached.pixels[i], glossy.pixels[i]);
    EXPECT_TRUE(isMirror || isGlossy) << i;
    likeMirror += static_cast<int>(isMirror);
    likeGlossy += static_cast<int>(isGlossy);
  }
  EXPECT_GT(likeMirror, 20);
  EXPECT_GT(likeGlossy, 20);
}

// A cell size near 0 puts every point seen beyond the last of 2^61 cells,
// at its start: the checker's cells there are all of one parity, so the
// checker is its "low" everywhere, and the noise is one finite value.
TEST(Render, HelpersOfACellSizeNearZeroAreDefinedEverywhere) {
  const ScratchDirectory scratch;
  const std::string ramp = R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ], "samples" 2)";
  const auto renderWith = [&](const std::string& scene, const char* name) {
    const auto shaders = bindScene(scratch, scene, name);
    TinyRender tiny;
    tiny.material = &shaders->material();
    tiny.objects = stageWith(true, false);
    tiny.settings = {24, 16, 1, 2};
    return tiny.run().image;
  };
  const Image mirror = renderWith(instanceText(ramp), "m");
  for (const char* size : {"1e-30", "1e-45"}) {
    const std::string checker =
        "shader \"cells\" \"nqp_checker\" (\"low\" 0, \"high\" 0.6, \"size\" " + std::string(size) +
        ")\n" + instanceText("\"roughness\" = \"cells\", " + ramp);
    EXPECT_TRUE(bitIdentical(renderWith(checker, "m"), mirror)) << size;
    const std::string noise = "shader \"tint\" \"nqp_noise\" (\"size\" " + std::string(size) +
                              ")\n" +
                              instanceText(R"("ramp" [ { "position" 0.5, "color" = "tint" } ])");
    const Image tinted = renderWith(noise, "m");
    EXPECT_TRUE(std::all_of(tinted.pixels.begin(), tinted.pixels.end(), [](const Rgba& c) {
      return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
    })) << size;
  }
}

// Helpers "c1" ... "cN", each passing on the value of the next (a checker
// with no usable cell size is its "low" everywhere), the last a checker of
// mirror and glossy cells; "chained" takes its roughness from
// "c1", N attachments above the checker, "direct" from "cN" itself.
std::string chainedRoughnessScene(int links) {
  const std::string ramp = R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ], "samples" 2)";
  std::string text;
  for (int k = 1; k < links; ++k) {
    const std::string next = "\"c" + std::to_string(k + 1) + "\"";
    text += "shader \"c" + std::to_string(k) + "\" \"nqp_checker\" (\"low\" = " + next +
            ", \"size\" 0)\n";
  }
  const std::string last = "\"c" + std::to_string(links) + "\"";
  text += "shader " + last + " \"nqp_checker\" (\"low\" 0, \"high\" 0.6, \"size\" 0.4)\n";
  text += "shader \"chained\" \"nq_rampReflection\" (\"roughness\" = \"c1\", " + ramp + ")\n";
  text += "shader \"direct\" \"nq_rampReflection\" (\"roughness\" = " + last + ", " + ramp + ")\n";
  return text;
}

// Attached shaders run nested in the one they are attached to, when bound
// and at every evaluation: a chain 64 deep still renders, and gives what its
// last link gives; one deeper is refused where it goes too deep.
TEST(Render, AttachmentChainsRenderUpTo64DeepAndNoDeeper) {
  const ScratchDirectory scratch;
  const std::string atTheLimit = chainedRoughnessScene(64);
  const auto renderWith = [&](const char* name) {
    const auto shaders = bindScene(scratch, atTheLimit, name);
    TinyRender tiny;
    tiny.material = &shaders->material();
    tiny.objects = stageWith(false, false);
    tiny.environment = skyEnvironment();
    tiny.settings = {24, 16, 1, 4};
    return tiny.run().image;
  };
  EXPECT_TRUE(bitIdentical(renderWith("chained"), renderWith("direct")));

  const std::string tooDeep = chainedRoughnessScene(65);
  try {
    bindScene(scratch, tooDeep);
    ADD_FAILURE() << "a chain 65 deep was bound";
  } catch (const decl::Error& error) {
    const std::string text = sceneText(tooDeep);
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find("shader \"c65\"")),
                       '\n');
    EXPECT_EQ(error.position().line, line);
    EXPECT_EQ(error.position().column, 8);
    EXPECT_EQ(error.message(),
              "attachment chain deeper than 64: \"c65\" is reached from \"chained\" through 65 "
              "attachments");
  }
}

TEST(Render, ShaderDeclinesLightShadowAndDisplacementRays) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(
      scratch, instanceText(R"("rampOnly" on, "ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  const Stage stage(stageWith(false, false));
  const Camera camera(CameraSettings{}, 4, 4);
  const std::unique_ptr<Environment> environment = skyEnvironment();
  RenderContext context;
  context.stage = &stage;
  context.material = &shaders->material();
  context.camera = &camera;
  context.environment = environment.get();
  const struct {
    miInteger type;
    bool shaded;
  } rays[] = {{miRAY_EYE, true},
              {miRAY_REFLECT, true},
              {miRAY_LIGHT, false},
              {miRAY_SHADOW, false},
              {miRAY_DISPLACE, false}};
  for (const auto& ray : rays) {
    Sampler sampler(0, 0, 0);
    ShadingStats stats;
    Hit hit;
    ASSERT_TRUE(stage.intersect(camera.position(), Vec3{0.0f, 0.0f, -1.0f}, 0.0f, &hit));
    const PathContext path{context, sampler, stats};
    PreviewState state = hitState(path, hit, {0.0f, 0.0f, -1.0f}, ray.type);
    const miColor untouched{7.0f, 7.0f, 7.0f, 7.0f};
    miColor result = untouched;
    EXPECT_EQ(callShader(state, shaders->material(), &result), ray.shaded) << ray.type;
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared.
    EXPECT_EQ(std::memcmp(&result, &untouched, sizeof(result)) != 0, ray.shaded) << ray.type;
    EXPECT_EQ(stats.shaderCalls, 1u);
  }
}

}  // namespace
}  // namespace nqp::testing
