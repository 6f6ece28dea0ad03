// What a record of the last render's rays depends on: a change of any field
// of the stage description, of the library or of which instances are bound
// forgets the record, and a change of instances' values alone keeps it,
// naming the instances changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "preview/renderer/renderSetup.h"
#include "preview/renderer/shadingChange.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

// Ends with a newline so that another declaration can follow it directly. The name "tint" has to
// stay as it is, because the ramp in `scene` attaches to it.
const std::string kHelper = R"(shader "tint" "nqp_noise" ("color1" 1 0.35 0.1, "size" 0.3)
)";
// The material with key 1's color attached to the helper, and a second key
// at `position`.
std::string scene(const std::string& position, const std::string& helper = kHelper) {
  // The helper's text goes before the material that refers to it. `position` is spliced in as
  // text, so "0.5" gives ramp keys at 0 and 0.5.
  return helper + R"(shader "m" "nq_rampReflection" ("roughness" 0.2, "samples" 2, "ramp" [
      { "position" 0, "color" = "tint" }, { "position" )" +
         position + R"(, "color" 0.2 0.6 1 } ]))";
}

// An edit: the stage description, the scene text and the library it binds to.
struct Edit {
  StageDescription description;
  // Qualified because the member's own name hides the function inside the struct.
  std::string scene = nqp::testing::scene("1");
  bool otherLibrary = false;
};

// Writes, reads and binds scene texts, one after another, with the same shading setup. Binds share
// one library unless told otherwise, so that two setups from one binder differ only in what the
// row edits.
class Binder {
 public:
  Binder() {
    shading_.helpersFile = NQ_HELPERS_FILE;
    shading_.includeDirectories = {NQ_SHADER_DIR};
    shading_.material = "m";
  }
  // With `otherLibrary` the same path is loaded a second time. The two libraries then differ as
  // objects though not in where they came from, and the "library" row expects that alone to forget
  // the record.
  std::shared_ptr<const BoundShaders> bind(const std::string& text, bool otherLibrary) {
    shading_.sceneFile = scratch_.write("scene.mi", sceneText(text));
    return std::make_shared<const BoundShaders>(readShadingScene(shading_),
                                                otherLibrary ? load() : library_, shading_);
  }

 private:
  static std::shared_ptr<const ShaderLibrary> load() {
    return std::make_shared<const ShaderLibrary>(NQ_SHADER_PATH,
                                                 LibraryProbe{NQ_NQPREVIEW, kRampReflectionName});
  }
  ScratchDirectory scratch_;
  ShadingSetup shading_;
  std::shared_ptr<const ShaderLibrary> library_ = load();
};

TEST(ShadingChange, EveryFieldARayDependsOnForgetsTheRecordAndValuesAloneKeepIt) {
  StageDescription first;
  first.render = RenderSettings{24, 16, 2, 2};
  first.depth = 2;
  // Each edit starts from a fresh copy of `first` with the default scene and library, so a row
  // differs from the unedited setup only by what its lambda changes.
  const auto edited = [&](const std::function<void(Edit&)>& change) {
    Edit edit{first};
    change(edit);
    return edit;
  };
  // An empty mask, which says that the record is kept and no instance changed; `std::nullopt` says
  // that it is forgotten.
  const std::uint32_t none = 0;
  const struct {
    const char* field;
    Edit edit;
    // One bit per bound instance: the material is bit 0, giving 1, and the helper "tint" is bit 1,
    // giving 2.
    std::optional<std::uint32_t> changed;  // nothing: forgotten
  } rows[] = {
      {"width", edited([](Edit& e) { e.description.render.width = 25; }), std::nullopt},
      {"height", edited([](Edit& e) { e.description.render.height = 17; }), std::nullopt},
      {"samples per pixel", edited([](Edit& e) { e.description.render.samplesPerPixel = 3; }),
       std::nullopt},
      {"depth", edited([](Edit& e) { e.description.depth = 3; }), std::nullopt},
      {"sample falloff", edited([](Edit& e) { e.description.sampleFalloff = false; }),
       std::nullopt},
      {"camera position", edited([](Edit& e) { e.description.camera.position.x = 0.5f; }),
       std::nullopt},
      {"camera look-at", edited([](Edit& e) { e.description.camera.lookAt.y = 0.5f; }),
       std::nullopt},
      {"camera field of view",
       edited([](Edit& e) { e.description.camera.verticalFovDegrees = 33.0f; }), std::nullopt},
      {"environment kind", edited([](Edit& e) { e.description.environment.kind = "constant"; }),
       std::nullopt},
      {"environment color", edited([](Edit& e) { e.description.environment.color.g = 0.6f; }),
       std::nullopt},
      {"ground", edited([](Edit& e) { e.description.objects.ground = false; }), std::nullopt},
      {"object", edited([](Edit& e) { e.description.objects.object = "torus"; }), std::nullopt},
      {"second sphere", edited([](Edit& e) { e.description.objects.secondSphere = false; }),
       std::nullopt},
      {"library", edited([](Edit& e) { e.otherLibrary = true; }), std::nullopt},
      {"bound instances: another helper bound", edited([](Edit& e) {
         // Declaring "cells" is not enough to bind it here, so the material's roughness is
         // attached to it too.
         e.scene = scene("1", kHelper + R"(shader "cells" "nqp_checker" ("low" 0, "high" 0.5)
)");
         const std::string glossy = R"("roughness" 0.2)";
         e.scene.replace(e.scene.find(glossy), glossy.size(), R"("roughness" = "cells")");
       }),
       std::nullopt},
      {"nothing", edited([](Edit&) {}), none},
      {"the thread count", edited([](Edit& e) { e.description.render.threads = 5; }), none},
      {"a key of the material", edited([](Edit& e) { e.scene = scene("0.5"); }), 1u << 0},
      {"the helper's value", edited([](Edit& e) {
         // Only the green of "color1" changes, from 0.35 to 0.5. The key stays at "1", so the
         // material's bit must stay clear.
         e.scene = scene("1", R"(shader "tint" "nqp_noise" ("color1" 1 0.5 0.1, "size" 0.3)
)");
       }),
       1u << 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    // A new binder for each row keeps its library and scene file apart from other rows.
    Binder binder;
    const RenderSetup before = setUpRender(first, {}, binder.bind(Edit{}.scene, false));
    const RenderSetup after = setUpRender(
        row.edit.description, {}, binder.bind(row.edit.scene, row.edit.otherLibrary), &before);
    // The earlier setup goes first; comparing the whole optional also catches a kept record that
    // names the wrong instances.
    EXPECT_EQ(changedInstances(before, after), row.changed);
  }
}

}  // namespace
}  // namespace nqp::testing
