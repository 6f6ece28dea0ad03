// Re-shading from the record of the last render: after each edit of a
// chain, a render through the record is, bit for bit, the fresh render of
// the edited document, whatever the edit changed; and where only values
// that move no ray changed, the record answers rays, so that fewer are
// traced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "preview/renderer/rayRecord.h"
#include "preview/renderer/rayReplay.h"
#include "preview/renderer/renderSetup.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

// The material "m" and the helpers it may use, as an artist edits them.
struct Look {
  std::string interpolation = "2";
  std::string rampOnly = "off";
  std::string roughness = "0.2";
  std::string samples = "3";
  std::string ramp = ramp3(R"({ "position" 0.6, "color" 0.2 0.6 1 })");
  std::string helpers;  // instances before the material

  std::string text() const {
    return helpers + R"(shader "m" "nq_rampReflection" ("interpolation" )" + interpolation +
           R"(, "rampOnly" )" + rampOnly + R"(, "roughness" )" + roughness + R"(, "samples" )" +
           samples + R"(, "ramp" [ )" + ramp + " ])";
  }

  // Three keys, the middle one given.
  static std::string ramp3(const std::string& middleKey) {
    return R"({ "position" 0, "color" 1 0.5 0.25 }, )" + middleKey +
           R"(, { "position" 1, "color" 0.9 0.9 0.3 })";
  }
};

Look with(Look look, std::string Look::*field, std::string value) {
  look.*field = std::move(value);
  return look;
}

const std::string kTint =
    R"(shader "tint" "nqp_noise" ("color1" 1 0.35 0.1, "color2" 0.1 0.45 1, "size" 0.3)
)";
const std::string kTintedRamp = Look::ramp3(R"({ "position" 0.6, "color" = "tint" })");
const std::string kCells = R"(shader "cells" "nqp_checker" ("low" 0, "high" 0.5, "size" 0.5)
)";

// A small octahedron with a normal at each corner, so that a hit's normal
// is interpolated across its triangle.
const std::string kOctahedron = R"(v 1 0 0
v -1 0 0
v 0 1 0
v 0 -1 0
v 0 0 1
v 0 0 -1
vn 1 0 0
vn -1 0 0
vn 0 1 0
vn 0 -1 0
vn 0 0 1
vn 0 0 -1
f 1//1 3//3 5//5
f 5//5 3//3 2//2
f 2//2 3//3 6//6
f 6//6 3//3 1//1
f 5//5 4//4 1//1
f 2//2 4//4 5//5
f 6//6 4//4 2//2
f 1//1 4//4 6//6
)";

// Renders documents one after another through one record, as the live
// refinement does, against fresh renders of each.
class Reshading {
 public:
  Reshading()
      : library_(std::make_shared<const ShaderLibrary>(
            NQ_SHADER_PATH, LibraryProbe{NQ_NQPREVIEW, kRampReflectionName})) {
    stage_.render = RenderSettings{24, 16, 4, 2};
    stage_.depth = 3;
  }

  StageDescription& stage() { return stage_; }

  // The object of the stage: "sphere", "torus" or "mesh" (the octahedron,
  // read once and kept from stage to stage, as the live session keeps it).
  void placeObject(const std::string& object) {
    stage_.objects.object = object;
    if (object != "mesh") return;
    stage_.objects.objectFile = scratch_.write("octahedron.obj", kOctahedron).string();
    files_ = readStageFiles(stage_);
  }

  std::uint64_t eyeSamples() const {
    const RenderSettings& image = stage_.render;
    return static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) *
           static_cast<std::uint64_t>(image.samplesPerPixel);
  }

  std::shared_ptr<const RenderSetup> setUp(const Look& look) {
    ShadingSetup shading;
    shading.sceneFile = scratch_.write("scene.mi", sceneText(look.text()));
    shading.helpersFile = NQ_HELPERS_FILE;
    shading.includeDirectories = {NQ_SHADER_DIR};
    auto shaders =
        std::make_shared<const BoundShaders>(readShadingScene(shading), library_, shading);
    auto setup = std::make_shared<const RenderSetup>(
        setUpRender(stage_, files_, std::move(shaders), last_.get()));
    last_ = setup;
    return setup;
  }

  struct Picture {
    Image image;
    std::uint64_t rays = 0;
  };

  // The refinement's passes, 1, 1, 2, ... samples, through `record` or none.
  static Picture render(const RenderSetup& setup, RayRecord* record) {
    RenderContext context = setup.context;
    std::optional<nqp::Reshading> reshading;
    if (record != nullptr) context.tracing = &reshading.emplace(*record);
    const RenderSettings& settings = setup.description.render;
    SampleSums sums(settings.width, settings.height);
    Picture picture;
    for (SampleRange range{0, 1}; range.first < settings.samplesPerPixel;
         range = {range.end, std::min(settings.samplesPerPixel, 2 * range.end)}) {
      picture.rays += renderPass(context, settings, range, sums).stats.rays;
    }
    picture.image = sums.average(settings.samplesPerPixel);
    return picture;
  }

 private:
  ScratchDirectory scratch_;
  std::shared_ptr<const ShaderLibrary> library_;
  StageDescription stage_;
  StageFiles files_;
  std::shared_ptr<const RenderSetup> last_;
};

// What the record spares each edit of a chain.
enum class Rays {
  kNone,      // traces none: each ray is answered or shaded again at its recorded hit
  kNoEyeRay,  // traces only below the eye rays' hits: an edit that moves reflection rays
  kFewer,     // traces fewer than a fresh render (rays no longer recorded are traced)
  kAll,       // answers none: it was forgotten, or there is none
};

struct Chain {
  const char* name;
  std::vector<Look> looks;  // the first rendered afresh, each later one an edit of the one before
  Rays traced;
  int depth = 3;
  bool sampleFalloff = true;
  std::size_t budget = std::size_t{64} << 20;
  const char* object = "sphere";
};

std::vector<Chain> chains() {
  const Look glossy;
  const Look mirror = with(glossy, &Look::roughness, "0");
  const Look black = with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.6, "color" 0 0 0 })"));
  const Look allBlack = with(glossy, &Look::ramp, R"({ "position" 0.5, "color" 0 0 0 })");
  Look tinted = with(glossy, &Look::ramp, kTintedRamp);
  tinted.helpers = kTint;
  Look retinted = tinted;
  retinted.helpers =
      R"(shader "tint" "nqp_noise" ("color1" 1 0.35 0.1, "color2" 0.7 0.1 0.2, "size" 0.3)
)";
  Look celled = with(glossy, &Look::roughness, R"(= "cells")");
  celled.helpers = kCells;
  Look recelled = celled;
  recelled.helpers = R"(shader "cells" "nqp_checker" ("low" 0, "high" 0.7, "size" 0.5)
)";
  Look celledAndTinted = with(celled, &Look::ramp, kTintedRamp);
  celledAndTinted.helpers = kCells + kTint;
  const Look moved =
      with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.4, "color" 0.2 0.6 1 })"));
  const Look recolored =
      with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.6, "color" 1 0 1 })"));
  // A key's color from another glossy instance of the shader, run at the
  // same hit: glossy directions of two shininesses there, whose children
  // the record cannot tell apart by their draws alone.
  Look nested = with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.6, "color" = "inner" })"));
  nested.helpers = R"(shader "inner" "nq_rampReflection" ("roughness" 0.6, "samples" 2, "ramp" [
      { "position" 0, "color" 0.3 0.3 0.3 }, { "position" 1, "color" 1 1 1 } ])
)";
  Look renested = with(nested, &Look::interpolation, "3");
  // The other instance's shininess made the material's (80).
  Look innerAsGlossy = nested;
  innerAsGlossy.helpers.replace(innerAsGlossy.helpers.find("0.6"), 3, "0.2");
  return {
      {"a key moved, then moved back", {glossy, moved, glossy}, Rays::kNone},
      {"a key's color", {glossy, recolored}, Rays::kNone},
      {"the interpolation", {glossy, with(glossy, &Look::interpolation, "4")}, Rays::kNone},
      {"rampOnly on and off", {glossy, with(glossy, &Look::rampOnly, "on"), glossy}, Rays::kFewer},
      {"a mirror's key",
       {mirror, with(mirror, &Look::ramp, Look::ramp3(R"({ "position" 0.3, "color" 0.2 0.6 1 })"))},
       Rays::kNone},
      {"a key made black, then the whole ramp, then colored again",
       {glossy, black, allBlack, glossy},
       Rays::kFewer},
      {"a helper's value", {tinted, retinted, tinted}, Rays::kNone},
      {"depth 1", {glossy, moved}, Rays::kNone, 1},
      {"depth 6: nested reflections of the second sphere", {glossy, moved}, Rays::kNone, 6},
      {"no sample falloff", {glossy, moved}, Rays::kNone, 3, false},
      {"a record too small for the render",
       {glossy, moved, recolored},
       Rays::kFewer,
       3,
       true,
       40 << 10},
      {"no record at all", {glossy, moved}, Rays::kAll, 3, true, 0},
      {"a torus's key: hits on triangles",
       {glossy, moved, recolored},
       Rays::kNone,
       3,
       true,
       std::size_t{64} << 20,
       "torus"},
      {"a kept mesh's key: hits through its instance, normals across triangles",
       {glossy, moved},
       Rays::kNone,
       3,
       true,
       std::size_t{64} << 20,
       "mesh"},
      {"the roughness", {glossy, with(glossy, &Look::roughness, "0.35"), mirror}, Rays::kNoEyeRay},
      {"the samples", {glossy, with(glossy, &Look::samples, "5")}, Rays::kNoEyeRay},
      {"the roughness of a torus",
       {glossy, with(glossy, &Look::roughness, "0.35")},
       Rays::kNoEyeRay,
       3,
       true,
       std::size_t{64} << 20,
       "torus"},
      {"the samples, a helper attached to the roughness",
       {celled, with(celled, &Look::samples, "2")},
       Rays::kNoEyeRay},
      {"the value of a helper attached to the roughness", {celled, recelled}, Rays::kNoEyeRay},
      {"an instance attached", {celled, celledAndTinted}, Rays::kAll},
      {"the material, with a key from another glossy instance at the same hit",
       {nested, renested, nested},
       Rays::kNoEyeRay},
      {"the other glossy instance at the same hit made as glossy as the material",
       {nested, innerAsGlossy, nested},
       Rays::kNoEyeRay},
  };
}

TEST(Reshade, EveryEditRendersAsAFreshRenderOfTheEditedDocument) {
  for (const Chain& chain : chains()) {
    SCOPED_TRACE(chain.name);
    Reshading reshading;
    reshading.stage().depth = chain.depth;
    reshading.stage().sampleFalloff = chain.sampleFalloff;
    reshading.placeObject(chain.object);
    RayRecord record(chain.budget);
    for (std::size_t i = 0; i < chain.looks.size(); ++i) {
      SCOPED_TRACE("document " + std::to_string(i));
      const auto setup = reshading.setUp(chain.looks[i]);
      record.startRevision(i + 1, setup);
      const Reshading::Picture reshaded = Reshading::render(*setup, &record);
      const Reshading::Picture fresh = Reshading::render(*setup, nullptr);
      EXPECT_TRUE(bitIdentical(reshaded.image, fresh.image));
      EXPECT_LE(record.bytes(), chain.budget);
      if (i == 0 || chain.traced == Rays::kAll) {
        EXPECT_EQ(reshaded.rays, fresh.rays);
      } else if (chain.traced == Rays::kNone) {
        EXPECT_EQ(reshaded.rays, 0u);
      } else if (chain.traced == Rays::kNoEyeRay) {
        // A fresh render traces one eye ray per sample.
        EXPECT_LE(reshaded.rays + reshading.eyeSamples(), fresh.rays);
      } else {
        EXPECT_LT(reshaded.rays, fresh.rays);
      }
    }
  }
}

// The record stays whole through edits that change which rays are traced:
// a ramp edit traces the rays that meet the material, the same ones each
// time, also after an edit that traced none of their subtrees.
TEST(Reshade, ARecordKeptThroughManyEditsAnswersAsMuchAsAtFirst) {
  const Look glossy;
  const Look moved =
      with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.4, "color" 0.2 0.6 1 })"));
  const Look recolored =
      with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.6, "color" 1 0 1 })"));
  const Look black = with(glossy, &Look::ramp, R"({ "position" 0.5, "color" 0 0 0 })");
  const struct {
    Look look;
    bool likeTheFirstEdit;  // traces as many rays as the first edit
  } edits[] = {{moved, true}, {recolored, true}, {black, false}, {glossy, false},
               {moved, true}, {recolored, true}, {moved, true}};
  Reshading reshading;
  RayRecord record(std::size_t{64} << 20);
  record.startRevision(1, reshading.setUp(glossy));
  Reshading::render(*reshading.setUp(glossy), &record);
  std::uint64_t firstEdit = 0;
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    SCOPED_TRACE("edit " + std::to_string(i));
    const auto setup = reshading.setUp(edits[i].look);
    record.startRevision(i + 2, setup);
    const std::uint64_t rays = Reshading::render(*setup, &record).rays;
    if (i == 0) firstEdit = rays;
    if (edits[i].likeTheFirstEdit) {
      EXPECT_EQ(rays, firstEdit);
    }
  }
}

// A re-shade of every instance on the record as it stands (the refinement
// times one after a record is made) renders the same picture, traces what
// an edit of the material traces, and leaves the record answering the next
// edit as though it had not been.
TEST(Reshade, AReshadeOfEveryInstanceKeepsThePictureAndTheNextEdit) {
  const Look glossy;
  const Look moved =
      with(glossy, &Look::ramp, Look::ramp3(R"({ "position" 0.4, "color" 0.2 0.6 1 })"));
  Reshading reshading;
  const auto recorded = reshading.setUp(glossy);
  const auto edited = reshading.setUp(moved);
  RayRecord untimed(std::size_t{64} << 20);
  untimed.startRevision(2, recorded);
  Reshading::render(*recorded, &untimed);
  untimed.startRevision(4, edited);
  const std::uint64_t editRays = Reshading::render(*edited, &untimed).rays;

  RayRecord record(std::size_t{64} << 20);
  record.startRevision(2, recorded);
  const Reshading::Picture first = Reshading::render(*recorded, &record);
  record.startReshadeOfAll(3);
  const Reshading::Picture again = Reshading::render(*recorded, &record);
  EXPECT_TRUE(bitIdentical(again.image, first.image));
  EXPECT_EQ(again.rays, editRays) << "re-shaded as an edit of the material is";
  record.startRevision(4, edited);
  const Reshading::Picture next = Reshading::render(*edited, &record);
  EXPECT_TRUE(bitIdentical(next.image, Reshading::render(*edited, nullptr).image));
  EXPECT_EQ(next.rays, editRays);
}

TEST(Reshade, AChangeOfTheStageForgetsTheRecord) {
  const struct {
    const char* change;
    void (*apply)(StageDescription&);
  } changes[] = {
      {"the ground", [](StageDescription& d) { d.objects.ground = false; }},
      {"the environment", [](StageDescription& d) { d.environment.kind = "constant"; }},
      {"the camera", [](StageDescription& d) { d.camera.verticalFovDegrees = 40.0f; }},
      {"the depth", [](StageDescription& d) { d.depth = 2; }},
      {"the samples per pixel", [](StageDescription& d) { d.render.samplesPerPixel = 2; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    Reshading reshading;
    RayRecord record(std::size_t{64} << 20);
    record.startRevision(1, reshading.setUp(Look{}));
    Reshading::render(*reshading.setUp(Look{}), &record);
    change.apply(reshading.stage());
    const auto changed = reshading.setUp(Look{});
    record.startRevision(2, changed);
    const Reshading::Picture reshaded = Reshading::render(*changed, &record);
    const Reshading::Picture fresh = Reshading::render(*changed, nullptr);
    EXPECT_TRUE(bitIdentical(reshaded.image, fresh.image));
    EXPECT_EQ(reshaded.rays, fresh.rays);
  }
}

}  // namespace
}  // namespace nqp::testing
