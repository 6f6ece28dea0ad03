// Triangle meshes with a normal at every vertex, for smooth shading: the
// torus, meshes read from OBJ files and the ground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/vec3.h"

namespace nqp {

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;           // one per position, unit length
  std::vector<std::uint32_t> indices;  // three per triangle
};

// A ring around the z axis through center, facing the default camera.
Mesh torusMesh(Vec3 center, float majorRadius, float minorRadius, int rings, int sides);

// The square of the given half size in the plane y = height, facing up.
Mesh groundMesh(float height, float halfSize);

// The largest OBJ file read: its text and the reader's arrays take several
// times its size in memory.
constexpr std::uintmax_t kMaxObjFileBytes = std::uintmax_t{256} << 20;  // 256 MiB

// Reads an OBJ file; faces are triangulated and vertices without a normal in
// the file get the area-weighted average of the normals of their faces.
// Throws std::runtime_error naming the file when it cannot be read, is not a
// regular file, is larger than kMaxObjFileBytes or holds no triangle.
Mesh loadObjMesh(const std::string& path);

// Scales the mesh uniformly so that the largest side of its bounding box is
// size, and moves it to stand on y = 0, centred over the origin.
void fitOntoStage(Mesh& mesh, float size);

}  // namespace nqp
