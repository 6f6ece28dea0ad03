/*
 * Chooses the objects of the preview and lists them in a fixed order: the main object first, then
 * the second sphere and the ground where the settings ask for them.
 */
#include "preview/stage/stageSetup.h"

namespace nqp {

namespace {

constexpr float kGroundHalfSize = 500.0f;
constexpr int kTorusRings = 96;
constexpr int kTorusSides = 48;

StageObject mainObject(const std::string& object, const ShaderInstance* material,
                       const Mesh* loadedObject) {
  if (object == "sphere") return {kMainSphere, material};
  // The outer radius is 0.7 + 0.3 = 1, so the torus spans y = 0 to 2 like the sphere it replaces.
  if (object == "torus") {
    return {torusMesh(kMainSphere.center, kTorusMajorRadius, kTorusMinorRadius, kTorusRings,
                      kTorusSides),
            material};
  }
  return {loadedObject != nullptr ? *loadedObject : loadObject(object), material};
}

}  // namespace

// A misspelt shape name counts as a file path too, and so ends up in loadObject().
bool isMeshFile(const std::string& object) { return object != "sphere" && object != "torus"; }

Mesh loadObject(const std::string& path) {
  Mesh mesh = loadObjMesh(path);
  fitOntoStage(mesh, kObjectSize);
  return mesh;
}

std::vector<StageObject> buildStage(const StageSettings& settings, const ShaderInstance* material,
                                    const Mesh* loadedObject) {
  std::vector<StageObject> objects;
  objects.push_back(mainObject(settings.object, material, loadedObject));
  if (settings.secondSphere) objects.push_back({kSecondSphere, material});
  if (settings.ground) objects.push_back({groundMesh(0.0f, kGroundHalfSize), nullptr});
  return objects;
}

}  // namespace nqp
