// Renders through the real shader library: images that do not depend on
// runs or threads, what the ramp and the mirror show, the depth limit, an
// attached roughness, and the ray types the shader declines.
#include <gtest/gtest.h>

#include <cstring>

#include "preview/reflectionDirections.h"
#include "preview/renderState.h"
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
  tiny.objects = stageWith(shaders->material(), true, true);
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
  tiny.objects = stageWith(shaders->material(), false, false);
  const RenderResult result = tiny.run();
  const float alpha = ((0.25f + 0.5f) + 0.75f) / 3.0f;
  const Rgba key{0.25f, 0.5f, 0.75f, alpha};
  int onObject = 0, elsewhere = 0;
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

TEST(Render, MirrorBallWithAFlatWhiteRampShowsTheEnvironment) {
  const ScratchDirectory scratch;
  const auto shaders =
      bindScene(scratch, instanceText(R"("ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  TinyRender tiny;
  tiny.objects = stageWith(shaders->material(), false, false);
  tiny.environment = skyEnvironment();
  const RenderResult result = tiny.run();

  // Each pixel's one eye sample, followed as the renderer does: where it hits
  // the ball, the pixel is the sky along the mirror direction.
  const Scene scene(tiny.objects);
  const Camera camera(tiny.camera, tiny.settings.width, tiny.settings.height);
  int mirrored = 0;
  for (int y = 0; y < tiny.settings.height; ++y) {
    for (int x = 0; x < tiny.settings.width; ++x) {
      Sampler sampler(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
      const float jx = sampler.nextFloat(), jy = sampler.nextFloat();
      const Vec3 eye = camera.rayDirection(static_cast<float>(x) + jx, static_cast<float>(y) + jy);
      Hit hit;
      Rgba expected = tiny.environment->radiance(eye);
      if (scene.intersect(camera.position(), eye, 0.0f, &hit)) {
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
  // Two walls, at z = -2 facing +z and at z = 2 facing -z, with the camera
  // between them looking straight at one: every ray bounces to and fro.
  const auto wall = [](float z, float facing) {
    Mesh mesh;
    mesh.positions = {{-1e3f, -1e3f, z}, {1e3f, -1e3f, z}, {1e3f, 1e3f, z}, {-1e3f, 1e3f, z}};
    mesh.normals.assign(4, Vec3{0.0f, 0.0f, facing});
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
  };
  for (int depth : {0, 1, 5, 12}) {
    TinyRender tiny;
    tiny.objects.push_back({wall(-2.0f, 1.0f), &shaders->material()});
    tiny.objects.push_back({wall(2.0f, -1.0f), &shaders->material()});
    tiny.camera = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 10.0f};
    tiny.settings = {8, 8, 2, 2};
    tiny.depth = depth;
    const RenderResult result = tiny.run();
    const std::uint64_t eyeSamples = 8 * 8 * 2;
    const auto depthCount = static_cast<std::uint64_t>(depth);
    EXPECT_EQ(result.stats.shaderCalls, eyeSamples * (depthCount + 1)) << depth;
    EXPECT_EQ(result.stats.rays, eyeSamples * (depthCount + 1)) << depth;
    EXPECT_TRUE(samePixel(result.image.at(4, 4), kEnvironment)) << depth;
  }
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
    tiny.objects = stageWith(shaders->material(), true, false);
    tiny.environment = skyEnvironment();
    tiny.settings = {48, 32, 1, 2};
    return tiny.run().image;
  };
  const Image attached = renderWith("attached");
  const Image mirror = renderWith("mirror");
  const Image glossy = renderWith("glossy");
  int likeMirror = 0, likeGlossy = 0;
  for (std::size_t i = 0; i < attached.pixels.size(); ++i) {
    if (samePixel(mirror.pixels[i], glossy.pixels[i])) continue;  // not on the ball
    const bool isMirror = samePixel(attached.pixels[i], mirror.pixels[i]);
    const bool isGlossy = samePixel(attached.pixels[i], glossy.pixels[i]);
    EXPECT_TRUE(isMirror || isGlossy) << i;
    likeMirror += isMirror;
    likeGlossy += isGlossy;
  }
  EXPECT_GT(likeMirror, 20);
  EXPECT_GT(likeGlossy, 20);
}

TEST(Render, ShaderDeclinesLightShadowAndDisplacementRays) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(
      scratch, instanceText(R"("rampOnly" on, "ramp" [ { "position" 0.5, "color" 1 1 1 } ])"));
  const Scene scene(stageWith(shaders->material(), false, false));
  const Camera camera(CameraSettings{}, 4, 4);
  const std::unique_ptr<Environment> environment = skyEnvironment();
  RenderContext context;
  context.scene = &scene;
  context.camera = &camera;
  context.environment = environment.get();
  const struct {
    miInteger type;
    bool shaded;
  } rays[] = {{miRAY_EYE, true},
              {kRayReflect, true},
              {miRAY_LIGHT, false},
              {miRAY_SHADOW, false},
              {miRAY_DISPLACE, false}};
  for (const auto& ray : rays) {
    Sampler sampler(0, 0, 0);
    ShadingStats stats;
    Hit hit;
    ASSERT_TRUE(scene.intersect(camera.position(), Vec3{0.0f, 0.0f, -1.0f}, 0.0f, &hit));
    PreviewState state = hitState(context, sampler, stats, hit, {0.0f, 0.0f, -1.0f}, ray.type, 0);
    const miColor untouched{7.0f, 7.0f, 7.0f, 7.0f};
    miColor result = untouched;
    EXPECT_EQ(callShader(state, shaders->material(), &result), ray.shaded) << ray.type;
    EXPECT_EQ(std::memcmp(&result, &untouched, sizeof(result)) != 0, ray.shaded) << ray.type;
    EXPECT_EQ(stats.shaderCalls, 1u);
  }
}

}  // namespace
}  // namespace nqp::testing
