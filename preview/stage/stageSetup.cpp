#include "preview/stage/stageSetup.h"

namespace nqp {

namespace {

constexpr float kGroundHalfSize = 500.0f;
constexpr int kTorusRings = 96;
constexpr int kTorusSides = 48;

StageObject mainObject(const std::string& object, const ShaderInstance* material) {
  if (object == "sphere") return {kMainSphere, material};
  if (object == "torus") {
    return {torusMesh(kMainSphere.center, kTorusMajorRadius, kTorusMinorRadius, kTorusRings,
                      kTorusSides),
            material};
  }
  Mesh mesh = loadObjMesh(object);
  fitOntoStage(mesh, kObjectSize);
  return {std::move(mesh), material};
}

}  // namespace

std::vector<StageObject> buildStage(const StageSettings& settings, const ShaderInstance* material) {
  std::vector<StageObject> objects;
  objects.push_back(mainObject(settings.object, material));
  if (settings.secondSphere) objects.push_back({kSecondSphere, material});
  if (settings.ground) objects.push_back({groundMesh(0.0f, kGroundHalfSize), nullptr});
  return objects;
}

}  // namespace nqp
