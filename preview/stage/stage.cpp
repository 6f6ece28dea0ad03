/*
 * Turns a list of objects into one committed Embree scene, then answers nearest-hit and occlusion
 * queries against it. An object's index in the list is also its geometry id in that scene, which
 * is how a hit finds its way back to the object. Spheres and ordinary meshes are attached
 * directly, while kept meshes go through an instance of a scene that later stages can share.
 * Building must end with the commit before a ray is traced, and the queries change nothing in the
 * stage.
 */
#include "preview/stage/stage.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace nqp {

namespace {

RTCRayHit rayHit(Vec3 origin, Vec3 direction, float tNear, float tFar) {
  RTCRayHit query{};
  query.ray.org_x = origin.x;
  query.ray.org_y = origin.y;
  query.ray.org_z = origin.z;
  query.ray.dir_x = direction.x;
  query.ray.dir_y = direction.y;
  query.ray.dir_z = direction.z;
  query.ray.tnear = tNear;
  query.ray.tfar = tFar;
  query.ray.mask = 0xffffffffu;
  // Embree writes the ids only on a hit, so they must start out invalid: intersect() reads geomID
  // to recognise a miss and instID to tell instanced hits from direct ones.
  query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  return query;
}

// A sphere's normal is exact, and serves as both.
Vec3 geometricNormal(const StageObject& object, Vec3 point, const RTCHit& hit) {
  if (const auto* sphere = std::get_if<Sphere>(&object.shape)) {
    return normalize(point - sphere->center);
  }
  // Embree leaves Ng unnormalised and in the space of the instanced geometry, which the identity
  // transform makes the stage's own.
  return normalize(Vec3{hit.Ng_x, hit.Ng_y, hit.Ng_z});
}

Vec3 shadingNormal(const StageObject& object, Vec3 geometricNormal, const RTCHit& hit) {
  const auto* shared = std::get_if<std::shared_ptr<const Mesh>>(&object.shape);
  if (shared == nullptr) return geometricNormal;
  const Mesh* mesh = shared->get();
  // Triangle primID owns three consecutive indices: triangle 2 starts at index 6.
  const std::size_t first = std::size_t{hit.primID} * 3;
  const Vec3 n0 = mesh->normals[mesh->indices[first]];
  const Vec3 n1 = mesh->normals[mesh->indices[first + 1]];
  const Vec3 n2 = mesh->normals[mesh->indices[first + 2]];
  // Embree's u and v are the weights of the second and third vertex, and the first gets the rest.
  const Vec3 n = normalize(n0 * (1.0f - hit.u - hit.v) + n1 * hit.u + n2 * hit.v);
  // Where the vertex normals cancel, the face's own normal stands in.
  return dot(n, n) > 0.0f ? n : geometricNormal;
}

Vec3 facing(Vec3 normal, Vec3 incoming) { return dot(normal, incoming) > 0.0f ? -normal : normal; }

}  // namespace

// Each normal is tested against the ray by itself, so both end up facing it even where
// interpolation has tilted the shading normal to the other side.
SurfacePoint surfaceFacing(const Hit& hit, Vec3 incoming) {
  return {hit.point, facing(hit.normal, incoming), facing(hit.geometricNormal, incoming), incoming};
}

// The members are initialised in the order of their declaration, which this list relies on:
// meshes_ takes its size from objects_ after the move, and scene_ needs device_. The device is
// taken over from `reuse` because Embree objects belong to the device that made them, so a reused
// mesh scene could not be instanced under another.
Stage::Stage(std::vector<StageObject> objects, const Stage* reuse)
    : objects_(std::move(objects)),
      device_(reuse != nullptr ? reuse->device_ : std::make_shared<EmbreeDevice>()),
      meshes_(objects_.size()),
      scene_(rtcNewScene(device_->handle())) {
  for (unsigned id = 0; id < objects_.size(); ++id) {
    const auto& shape = objects_[id].shape;
    if (const auto* sphere = std::get_if<Sphere>(&shape)) {
      attachSphere(*sphere, id);
    } else if (objects_[id].kept) {
      meshes_[id] = meshScene(std::get<std::shared_ptr<const Mesh>>(shape), reuse);
      attachInstance(*meshes_[id], id);
    } else {
      attachMesh(scene_.get(), *std::get<std::shared_ptr<const Mesh>>(shape), id);
    }
  }
  rtcCommitScene(scene_.get());
  // Embree's calls report failure through the device rather than by a return value, so one check
  // after the commit also covers the attaching before it.
  device_->check("cannot build the stage");
}

std::shared_ptr<const Stage::MeshScene> Stage::meshScene(const std::shared_ptr<const Mesh>& mesh,
                                                         const Stage* reuse) const {
  if (reuse != nullptr) {
    for (const auto& built : reuse->meshes_) {
      // Compares the pointers, not the contents: an equal mesh loaded a second time gets a scene
      // of its own.
      if (built != nullptr && built->mesh == mesh) return built;
    }
  }
  auto built = std::make_shared<MeshScene>();
  built->mesh = mesh;
  built->scene.reset(rtcNewScene(device_->handle()));
  // The only geometry in its scene, so any fixed id would do; the object's id is carried by the
  // instance.
  attachMesh(built->scene.get(), *mesh, 0);
  // An instanced scene has to be committed before the scene that holds the instance, which the
  // constructor commits last.
  rtcCommitScene(built->scene.get());
  device_->check("cannot build the stage");
  return built;
}

void Stage::attachMesh(RTCScene scene, const Mesh& mesh, unsigned id) const {
  // Released at the end of the function; the scene keeps its own reference once the geometry is
  // attached.
  const EmbreeGeometry geometry(rtcNewGeometry(device_->handle(), RTC_GEOMETRY_TYPE_TRIANGLE));
  // Embree's own buffers carry the padding its vector loads need.
  auto* vertices = static_cast<Vec3*>(device_->newBuffer(geometry.get(), RTC_BUFFER_TYPE_VERTEX,
                                                         RTC_FORMAT_FLOAT3, sizeof(Vec3),
                                                         mesh.positions.size()));
  std::copy(mesh.positions.begin(), mesh.positions.end(), vertices);
  // The buffer holds whole triangles but the copy writes every index, so the number of indices
  // must be a multiple of three.
  auto* indices = static_cast<std::uint32_t*>(
      device_->newBuffer(geometry.get(), RTC_BUFFER_TYPE_INDEX, RTC_FORMAT_UINT3,
                         3 * sizeof(std::uint32_t), mesh.indices.size() / 3));
  std::copy(mesh.indices.begin(), mesh.indices.end(), indices);
  rtcCommitGeometry(geometry.get());
  // The id must be the object's index when the scene is the stage's own, because intersect() uses
  // it to look up objects_.
  rtcAttachGeometryByID(scene, geometry.get(), id);
}

void Stage::attachSphere(const Sphere& sphere, unsigned id) {
  const EmbreeGeometry geometry(rtcNewGeometry(device_->handle(), RTC_GEOMETRY_TYPE_SPHERE_POINT));
  // A sphere point is a single vertex of four floats, the centre followed by the radius.
  auto* point = static_cast<float*>(device_->newBuffer(geometry.get(), RTC_BUFFER_TYPE_VERTEX,
                                                       RTC_FORMAT_FLOAT4, 4 * sizeof(float), 1));
  point[0] = sphere.center.x;
  point[1] = sphere.center.y;
  point[2] = sphere.center.z;
  point[3] = sphere.radius;
  rtcCommitGeometry(geometry.get());
  rtcAttachGeometryByID(scene_.get(), geometry.get(), id);
}

void Stage::attachInstance(const MeshScene& mesh, unsigned id) {
  const EmbreeGeometry instance(rtcNewGeometry(device_->handle(), RTC_GEOMETRY_TYPE_INSTANCE));
  // The mesh scene has to outlive its use here, which the shared pointer in meshes_ sees to.
  rtcSetGeometryInstancedScene(instance.get(), mesh.scene.get());
  // Column-major 3 x 4: the identity, so that the mesh stands where its
  // vertices say.
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  rtcSetGeometryTransform(instance.get(), 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, identity);
  rtcCommitGeometry(instance.get());
  rtcAttachGeometryByID(scene_.get(), instance.get(), id);
}

// Writes to `hit` only when it returns true; a miss leaves it as it was.
bool Stage::intersect(Vec3 origin, Vec3 direction, float tNear, Hit* hit) const {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit query = rayHit(origin, direction, tNear, std::numeric_limits<float>::infinity());
  rtcIntersect1(scene_.get(), &context, &query);
  if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
  // A mesh is hit through its instance, whose id is the object's.
  const unsigned id =
      query.hit.instID[0] != RTC_INVALID_GEOMETRY_ID ? query.hit.instID[0] : query.hit.geomID;
  const StageObject& object = objects_[id];
  // Embree has shortened tfar to the hit. It counts in lengths of `direction`, so it is a true
  // distance only for a unit direction.
  hit->distance = query.ray.tfar;
  // Points into objects_, so the hit must not be used after the stage is gone.
  hit->object = &object;
  hit->point = origin + direction * query.ray.tfar;
  hit->geometricNormal = geometricNormal(object, hit->point, query.hit);
  // Comes after the geometric normal, which it falls back on.
  hit->normal = shadingNormal(object, hit->geometricNormal, query.hit);
  return true;
}

bool Stage::occluded(Vec3 origin, Vec3 direction, float tNear, float tFar) const {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay ray = rayHit(origin, direction, tNear, tFar).ray;
  rtcOccluded1(scene_.get(), &context, &ray);
  // Embree sets tfar to minus infinity when something blocks the ray and otherwise leaves it
  // alone, so the test needs a tFar that was not negative to begin with.
  return ray.tfar < 0.0f;
}

}  // namespace nqp
