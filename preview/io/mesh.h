// Triangle meshes with a normal at every vertex, for smooth shading: the
// torus, meshes read from OBJ files and the ground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/stage/vec3.h"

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

// The largest OBJ file read. Loading a mesh takes about eight times its
// file's size in memory (2 GB for one of 8 M triangles in 242 MiB).
constexpr std::uintmax_t kMaxObjFileBytes = std::uintmax_t{256} << 20;  // 256 MiB

// Where an OBJ file states no smoothing groups, an edge between two faces
// whose normals lie within this angle of each other is shaded smooth, and a
// sharper one stays hard.
constexpr float kAutoSmoothDegrees = 30.0f;

// Reads an OBJ file; faces are triangulated. Normals the file gives are used,
// normalised. A corner without one gets the average of the normals of the
// faces around its vertex that it is smoothed with, each weighted by its
// angle there: where the file has `s` statements, the faces of its smoothing
// group (a face of group 0, or off, is flat); otherwise the faces it reaches
// across edges of at most kAutoSmoothDegrees. Throws std::runtime_error
// naming the file when it cannot be read, is not a regular file, is larger
// than kMaxObjFileBytes or holds no triangle.
Mesh loadObjMesh(const std::string& path);

// Scales the mesh uniformly so that the largest side of its bounding box is
// size, and moves it to stand on y = 0, centred over the origin.
void fitOntoStage(Mesh& mesh, float size);

}  // namespace nqp
