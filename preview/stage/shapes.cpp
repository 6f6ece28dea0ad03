/*
 * Builds indexed triangle meshes with one normal per position, and fits existing meshes to a given
 * size. The fitting moves positions only: a uniform scale and a shift leave the directions of the
 * normals as they were, as long as the size is positive.
 */
#include "preview/stage/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nqp {

Mesh torusMesh(Vec3 center, float majorRadius, float minorRadius, int rings, int sides) {
  constexpr float kTwoPi = 6.2831853f;
  Mesh mesh;
  for (int i = 0; i < rings; ++i) {
    const float phi = kTwoPi * static_cast<float>(i) / static_cast<float>(rings);
    const Vec3 radial{std::cos(phi), std::sin(phi), 0.0f};
    for (int j = 0; j < sides; ++j) {
      const float theta = kTwoPi * static_cast<float>(j) / static_cast<float>(sides);
      // Unit length without normalising, since radial is a unit vector at right angles to z.
      const Vec3 normal = radial * std::cos(theta) + Vec3{0.0f, 0.0f, std::sin(theta)};
      mesh.positions.push_back(center + radial * majorRadius + normal * minorRadius);
      mesh.normals.push_back(normal);
    }
  }
  // Vertices are stored ring by ring. The remainders close both seams: with 4 sides, (2, 4) wraps
  // to (2, 0), which is vertex 8.
  const auto vertex = [&](int i, int j) {
    return static_cast<std::uint32_t>((i % rings) * sides + (j % sides));
  };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      mesh.indices.insert(mesh.indices.end(),
                          {vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1), vertex(i, j),
                           vertex(i + 1, j + 1), vertex(i, j + 1)});
    }
  }
  return mesh;
}

Mesh groundMesh(float height, float halfSize) {
  Mesh mesh;
  mesh.positions = {{-halfSize, height, -halfSize},
                    {-halfSize, height, halfSize},
                    {halfSize, height, halfSize},
                    {halfSize, height, -halfSize}};
  mesh.normals.assign(4, Vec3{0.0f, 1.0f, 0.0f});
  // Wound so that the cross product of each triangle's edges points to +y, as the normals do.
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

namespace {

struct Box {
  Vec3 lo;
  Vec3 hi;
  float extent() const { return std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}); }
};

// Needs at least one point, since the box starts from the first.
Box boundingBox(const std::vector<Vec3>& points) {
  Box box{points.front(), points.front()};
  for (const Vec3& p : points) {
    box.lo = {std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z)};
    box.hi = {std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z)};
  }
  return box;
}

}  // namespace

void fitOntoStage(Mesh& mesh, float size) {
  Box box = boundingBox(mesh.positions);
  // A mesh wider than the largest float has an infinite extent, which would
  // make its points NaN: it is halved first, exactly, which is enough, since
  // its coordinates are finite.
  if (!std::isfinite(box.extent())) {
    for (Vec3& p : mesh.positions) p = p * 0.5f;
    box = boundingBox(mesh.positions);
  }
  const Vec3 lo = box.lo;
  const Vec3 hi = box.hi;
  const float extent = box.extent();
  // A mesh whose points all coincide has no extent to divide by and is only moved.
  const float scale = extent > 0.0f ? size / extent : 1.0f;
  // For a box from (2, 1, 0) to (6, 3, 2) and size 2, the scale is 0.5 and the base (4, 1, 1), so
  // the low corner lands on (-1, 0, -0.5).
  const Vec3 base{(lo.x + hi.x) * 0.5f, lo.y, (lo.z + hi.z) * 0.5f};
  for (Vec3& p : mesh.positions) p = (p - base) * scale;
}

}  // namespace nqp
