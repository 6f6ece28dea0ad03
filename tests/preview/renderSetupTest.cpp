// The one function that builds a render for both front ends: the stage is
// kept from an earlier setup exactly while the objects are the same, so that
// a parameter edit builds none, and a render on a kept stage is the render
// on a stage built afresh, bit for bit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "preview/renderer/renderSetup.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

// The roughness is spliced in as scene text, so it must be written as a number there. Every call
// binds a new set of shaders, even for the same roughness.
std::shared_ptr<const BoundShaders> bound(const ScratchDirectory& scratch,
                                          const std::string& roughness) {
  return bindScene(scratch, R"(shader "m" "nq_rampReflection" ("roughness" )" + roughness +
                                R"(, "samples" 2,
      "ramp" [ { "position" 0, "color" 1 0.5 0.25 }, { "position" 1, "color" 0.2 0.6 1 } ]))");
}

// 24 x 16 pixels, 2 samples each, on 2 threads, with 2 levels of reflection: enough to tell
// materials apart while the many renders stay quick.
StageDescription small() {
  StageDescription description;
  description.render = RenderSettings{24, 16, 2, 2};
  description.depth = 2;
  return description;
}

TEST(RenderSetup, TheStageIsKeptExactlyWhileTheObjectsAreTheSame) {
  const ScratchDirectory scratch;
  const auto shaders = bound(scratch, "0.1");
  const StageDescription first = small();
  // With no earlier setup to take a stage from, this one has to build its own, and the loop below
  // measures against it.
  const RenderSetup kept = setUpRender(first, {}, shaders);
  ASSERT_NE(kept.stage, nullptr);
  // The context only points at the stage, which the setup owns. The pointer must be the one of the
  // same setup, or it could outlive its stage.
  EXPECT_EQ(kept.context.stage, kept.stage.get());
  EXPECT_EQ(kept.context.material, &shaders->material());

  // Each row edits one thing and says whether the stage survives it. Only the settings under
  // objects shape the stage, so only the last three rows expect a new one.
  const struct {
    const char* change;
    void (*apply)(StageDescription&);
    bool keepsStage;
  } cases[] = {
      {"nothing", [](StageDescription&) {}, true},
      {"the environment",
       [](StageDescription& d) {
         d.environment.kind = "constant";
         d.environment.color = {0.1f, 0.2f, 0.3f, 1.0f};
       },
       true},
      {"the image size", [](StageDescription& d) { d.render.width = 40; }, true},
      {"samples per pixel", [](StageDescription& d) { d.render.samplesPerPixel = 5; }, true},
      {"depth and falloff",
       [](StageDescription& d) {
         d.depth = 3;
         d.sampleFalloff = false;
       },
       true},
      {"the camera", [](StageDescription& d) { d.camera.verticalFovDegrees = 40.0f; }, true},
      {"the object", [](StageDescription& d) { d.objects.object = "torus"; }, false},
      {"the ground", [](StageDescription& d) { d.objects.ground = false; }, false},
      {"the second sphere", [](StageDescription& d) { d.objects.secondSphere = false; }, false},
  };
  for (const auto& c : cases) {
    StageDescription changed = first;
    c.apply(changed);
    // The roughness differs from that of the kept setup in every row, so the row "nothing" is in
    // fact a parameter edit, and each row also shows that a new material alone forces no new
    // stage.
    const RenderSetup next = setUpRender(changed, {}, bound(scratch, "0.3"), &kept);
    // Compared both ways: a stage rebuilt without need fails, and so does one kept although its
    // objects changed.
    EXPECT_EQ(next.stage == kept.stage, c.keepsStage) << c.change;
    EXPECT_EQ(next.context.stage, next.stage.get()) << c.change;
    // Depth and falloff must come from the changed description even where the stage is the old
    // one.
    EXPECT_EQ(next.context.maxDepth, changed.depth) << c.change;
    EXPECT_EQ(next.context.sampleFalloff, changed.sampleFalloff) << c.change;
  }
}

TEST(RenderSetup, ARenderOnAKeptStageIsTheRenderOnAFreshOne) {
  const ScratchDirectory scratch;
  const StageDescription description = small();
  const RenderSetup earlier = setUpRender(description, {}, bound(scratch, "0"));
  const auto edited = bound(scratch, "0.2");
  const RenderSetup kept = setUpRender(description, {}, edited, &earlier);
  const RenderSetup fresh = setUpRender(description, {}, edited);
  // Without these two checks the images could agree for the wrong reason, by both renders using
  // the same stage or neither using the kept one. The earlier setup is still alive, so a fresh
  // stage cannot have its address by chance.
  ASSERT_EQ(kept.stage, earlier.stage);
  ASSERT_NE(fresh.stage, earlier.stage);
  const RenderResult onKept = render(kept.context, description.render);
  const RenderResult onFresh = render(fresh.context, description.render);
  EXPECT_TRUE(bitIdentical(onKept.image, onFresh.image));
  EXPECT_EQ(onKept.stats.rays, onFresh.stats.rays);
  // The earlier material renders otherwise: the edit is what differs.
  EXPECT_FALSE(bitIdentical(render(earlier.context, description.render).image, onKept.image));
}

// A stage built again around the mesh of the one it replaces (the ground,
// the second sphere or the environment switched) keeps the mesh's Embree
// scene, and renders as a stage built afresh, bit for bit.
TEST(RenderSetup, AStageBuiltAroundTheKeptStagesMeshKeepsItsSceneAndRendersAsAFreshOne) {
  const ScratchDirectory scratch;
  StageDescription first = small();
  first.objects.object = "mesh";
  first.objects.objectFile =
      scratch
          .write("cube.obj",
                 "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\n"
                 "v -1 1 1\nf 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 4 8 7\n"
                 "f 4 7 3\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n")
          .string();
  // Read once and handed to the kept, next and fresh setups alike, so that a difference between
  // them cannot come from the file.
  const StageFiles files = readStageFiles(first);
  const auto shaders = bound(scratch, "0.1");
  const RenderSetup kept = setUpRender(first, files, shaders);
  // Were there no scene, the comparison in the loop would pass on two null values and show
  // nothing.
  ASSERT_NE(kept.stage->meshScene(0), nullptr);
  const struct {
    const char* change;
    void (*apply)(StageDescription&);
  } cases[] = {
      {"the ground", [](StageDescription& d) { d.objects.ground = false; }},
      {"the second sphere", [](StageDescription& d) { d.objects.secondSphere = false; }},
      {"the environment", [](StageDescription& d) { d.environment.kind = "constant"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Each change starts again from the first description, so the changes do not add up from row
    // to row.
    StageDescription changed = first;
    c.apply(changed);
    const RenderSetup next = setUpRender(changed, files, shaders, &kept);
    EXPECT_EQ(next.stage->meshScene(0), kept.stage->meshScene(0));
    const RenderSetup fresh = setUpRender(changed, files, shaders);
    // The counterpart of the check above: the same files without a setup to keep from give another
    // scene, so the equality there is due to passing the kept setup.
    EXPECT_NE(fresh.stage->meshScene(0), kept.stage->meshScene(0));
    EXPECT_TRUE(bitIdentical(render(next.context, changed.render).image,
                             render(fresh.context, changed.render).image));
  }
}

}  // namespace
}  // namespace nqp::testing
