// What stands on the stage, and the stage itself: the Embree scene of its
// objects, which answers ray queries about them. Spheres are Embree's analytic sphere points;
// everything else is a triangle mesh with smooth vertex normals.
#pragma once

#include <embree3/rtcore.h>

#include <memory>
#include <variant>
#include <vector>

#include "preview/base/vec3.h"
#include "preview/io/mesh.h"
#include "preview/stage/embreeDevice.h"

namespace nqp {

struct Sphere {
  Vec3 center;
  float radius = 1.0f;
};

// What it wears is the renderer's to say: the stage only tells the objects
// that wear the shader from the ground, so that one stage serves every
// binding of the shader.
// A mesh is shared, not copied, by the stages built from it.
struct StageObject {
  std::variant<Sphere, std::shared_ptr<const Mesh>> shape;
  bool wearsShader = false;  // false: the ground's built-in checker
  // A mesh kept from stage to stage (an OBJ read once) is an Embree scene
  // of its own, which the stage instances: a stage built again around it
  // keeps its acceleration structure. Any other is the stage's own
  // geometry, which rays meet without going through an instance.
  bool kept = false;
};

struct Hit {
  float distance = 0.0f;
  const StageObject* object = nullptr;
  Vec3 point;
  Vec3 normal;           // the interpolated shading normal, unit length, outwards
  Vec3 geometricNormal;  // the surface's own (a triangle's plane's), unit length, either way
};

// A hit as the ray that made it meets the surface: both normals turned to
// face the ray, so that both sides of a surface shade alike.
struct SurfacePoint {
  Vec3 point;
  Vec3 normal;           // the shading normal, unit length
  Vec3 geometricNormal;  // unit length
  Vec3 incoming;         // unit direction of the ray that hit
};

SurfacePoint surfaceFacing(const Hit& hit, Vec3 incoming);

// A kept mesh is an Embree scene of its own, committed once, that the
// stage's scene holds as an instance (with no transform), so that a stage
// built again around a mesh another stage holds keeps that mesh's
// acceleration structure and builds only its own scene of the objects.
class Stage {
 public:
  // A kept mesh that `reuse` holds already (the same Mesh) keeps its
  // Embree scene. Throws std::runtime_error with Embree's message when Embree
  // cannot build it.
  explicit Stage(std::vector<StageObject> objects, const Stage* reuse = nullptr);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // The nearest hit along origin + t * direction for t in (tNear, infinity);
  // false when the ray leaves the stage.
  bool intersect(Vec3 origin, Vec3 direction, float tNear, Hit* hit) const;
  // Whether anything lies along the ray for t in (tNear, tFar).
  bool occluded(Vec3 origin, Vec3 direction, float tNear, float tFar) const;

  const std::vector<StageObject>& objects() const { return objects_; }
  // The Embree scene of the object's kept mesh; nullptr for any other.
  RTCScene meshScene(std::size_t object) const {
    return meshes_[object] != nullptr ? meshes_[object]->scene.get() : nullptr;
  }

 private:
  // A mesh's own Embree scene, shared by the stages that hold the mesh.
  struct MeshScene {
    std::shared_ptr<const Mesh> mesh;
    EmbreeScene scene;
  };
  std::shared_ptr<const MeshScene> meshScene(const std::shared_ptr<const Mesh>& mesh,
                                             const Stage* reuse) const;
  void attachSphere(const Sphere& sphere, unsigned id);
  void attachMesh(RTCScene scene, const Mesh& mesh, unsigned id) const;
  void attachInstance(const MeshScene& mesh, unsigned id);

  std::vector<StageObject> objects_;
  std::shared_ptr<EmbreeDevice> device_;  // outlives the scenes, shared with the stages reused
  std::vector<std::shared_ptr<const MeshScene>> meshes_;  // per object; nullptr but for kept meshes
  EmbreeScene scene_;
};

}  // namespace nqp
