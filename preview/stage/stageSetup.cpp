/*
 * Turns the stage settings into a list of objects: the main one first, then the second sphere and
 * the ground if asked for. A mesh the caller passes in is used as it stands; without one,
 * loadObject() reads the file.
 */
#include "preview/stage/stageSetup.h"

#include <utility>

#include "preview/stage/shapes.h"

namespace nqp {

namespace {

constexpr float kGroundHalfSize = 500.0f;
constexpr int kTorusRings = 96;
constexpr int kTorusSides = 48;

StageObject mainObject(const StageSettings& settings, std::shared_ptr<const Mesh> loadedObject) {
  if (settings.object == "sphere") return {kMainSphere, true};
  if (settings.object == "torus") {
    // The outer radius is 0.7 + 0.3 = 1, the same as the main sphere's.
    return {std::make_shared<const Mesh>(torusMesh(kMainSphere.center, kTorusMajorRadius,
                                                   kTorusMinorRadius, kTorusRings, kTorusSides)),
            true};
  }
  if (loadedObject == nullptr) {
    loadedObject = std::make_shared<const Mesh>(loadObject(settings.objectFile));
  }
  // Read once and kept while the stage is built again around it.
  return {std::move(loadedObject), true, true};
}

}  // namespace

// Fitting happens only here, so a mesh handed to buildStage() must already have been through this
// function.
Mesh loadObject(const std::string& path) {
  Mesh mesh = loadObjMesh(path);
  fitOntoStage(mesh, kObjectSize);
  return mesh;
}

std::vector<StageObject> buildStage(const StageSettings& settings,
                                    std::shared_ptr<const Mesh> loadedObject) {
  std::vector<StageObject> objects;
  objects.push_back(mainObject(settings, std::move(loadedObject)));
  if (settings.secondSphere) objects.push_back({kSecondSphere, true});
  if (settings.ground) {
    objects.push_back({std::make_shared<const Mesh>(groundMesh(0.0f, kGroundHalfSize)), false});
  }
  return objects;
}

}  // namespace nqp
