#include "preview/stage/stageSetup.h"

namespace nqp {

namespace {

constexpr float kObjectSize = 2.0f;  // the object's height above the ground
constexpr float kGroundHalfSize = 500.0f;

StageObject mainObject(const std::string& object, const ShaderInstance* material) {
  if (object == "sphere") return {Sphere{{0.0f, 1.0f, 0.0f}, 1.0f}, material};
  if (object == "torus") return {torusMesh({0.0f, 1.0f, 0.0f}, 0.7f, 0.3f, 96, 48), material};
  Mesh mesh = loadObjMesh(object);
  fitOntoStage(mesh, kObjectSize);
  return {std::move(mesh), material};
}

}  // namespace

std::vector<StageObject> buildStage(const StageSettings& settings, const ShaderInstance* material) {
  std::vector<StageObject> objects;
  objects.push_back(mainObject(settings.object, material));
  if (settings.secondSphere) objects.push_back({Sphere{{1.7f, 0.5f, 0.9f}, 0.5f}, material});
  if (settings.ground) objects.push_back({groundMesh(0.0f, kGroundHalfSize), nullptr});
  return objects;
}

}  // namespace nqp
