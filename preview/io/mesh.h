// Triangle meshes with a normal at every vertex, for smooth shading, and
// their reading from OBJ files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/base/limits.h"
#include "preview/base/vec3.h"

namespace nqp {

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;           // one per position, unit length
  std::vector<std::uint32_t> indices;  // three per triangle
};

// Where an OBJ file states no smoothing groups, an edge between two faces
// whose normals lie within this angle of each other is shaded smooth, and a
// sharper one stays hard.
constexpr float kAutoSmoothDegrees = 30.0f;

// Reads an OBJ file (objFile.h); faces are triangulated
// (polygonTriangulation.h). Normals the file gives are used, normalised. A
// corner without one gets the average of the normals of the faces around
// its vertex that it is smoothed with, each weighted by its angle there:
// where the file has `s` statements, the faces of its smoothing group (a
// face of group 0, or off, is flat); otherwise the faces it reaches across
// edges of at most kAutoSmoothDegrees. Throws std::runtime_error naming the
// file (and the line and column of a fault in it) when it cannot be read,
// is not a regular file, is larger than kLargestObjFileBytes, does not read
// or holds no triangle.
Mesh loadObjMesh(const std::string& path);

}  // namespace nqp
