// The preview stage: the object wearing the shader, standing on the ground
// at the origin, and a smaller second sphere with the same shader beside it,
// so that the two reflect each other. Y is up; units are scene units
// (meters, if you like); the ground is the plane y = 0.
#pragma once

#include <string>
#include <vector>

#include "preview/stage/stage.h"

namespace nqp {

// What stands where, in scene units; --help states these.
constexpr Sphere kMainSphere{{0.0f, 1.0f, 0.0f}, 1.0f};
// The torus rings the main sphere's centre.
constexpr float kTorusMajorRadius = 0.7f;
constexpr float kTorusMinorRadius = 0.3f;
// An OBJ mesh's largest side, and so the object's height above the ground.
constexpr float kObjectSize = 2.0f;
constexpr Sphere kSecondSphere{{1.7f, 0.5f, 0.9f}, 0.5f};

struct StageSettings {
  std::string object = "sphere";  // "sphere", "torus" or the path of an OBJ file
  bool ground = true;
  bool secondSphere = true;
};

// Whether --object names an OBJ file rather than the sphere or the torus.
bool isMeshFile(const std::string& object);

// Throws std::runtime_error naming the file when an OBJ cannot be read.
// With `loadedObject`, an object that is neither sphere nor torus is that
// mesh, read and fitted onto the stage already (loadObject()), and no file
// is read.
std::vector<StageObject> buildStage(const StageSettings& settings, const ShaderInstance* material,
                                    const Mesh* loadedObject = nullptr);

// The OBJ file read and fitted onto the stage as the object; throws as
// buildStage().
Mesh loadObject(const std::string& path);

}  // namespace nqp
