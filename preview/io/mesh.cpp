#include "preview/io/mesh.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "preview/io/objFile.h"
#include "preview/io/polygonTriangulation.h"

namespace nqp {

namespace {

// A triangle of the file, with what smoothing needs of it.
struct ObjTriangle {
  std::array<ObjCorner, 3> corners;
  std::uint32_t smoothingGroup;
  Vec3 normal;                  // unit length; 0 where the triangle has no area
  std::array<float, 3> angles;  // the interior angle at each corner
};

float angleBetween(Vec3 a, Vec3 b) { return std::atan2(length(cross(a, b)), dot(a, b)); }

// The file's faces as triangles, in the file's order, each polygon's in the
// order triangulatePolygon() gives them.
std::vector<ObjTriangle> objTriangles(const ObjFile& file) {
  std::vector<ObjTriangle> triangles;
  std::size_t count = 0;
  for (const ObjFace& face : file.faces) count += face.cornerCount - 2;
  triangles.reserve(count);
  std::vector<Vec3> outline;
  std::vector<PolygonTriangle> pieces;
  for (const ObjFace& face : file.faces) {
    const ObjCorner* const corners = &file.corners[face.firstCorner];
    outline.clear();
    for (std::uint32_t k = 0; k < face.cornerCount; ++k) {
      outline.push_back(file.positions[corners[k].position]);
    }
    pieces.clear();
    triangulatePolygon(outline, pieces);
    for (const PolygonTriangle& piece : pieces) {
      ObjTriangle t;
      t.smoothingGroup = face.smoothingGroup;
      std::array<Vec3, 3> p;
      for (std::size_t k = 0; k < 3; ++k) {
        t.corners[k] = corners[piece[k]];
        p[k] = outline[piece[k]];
      }
      t.normal = normalize(cross(p[1] - p[0], p[2] - p[0]));
      for (std::size_t k = 0; k < 3; ++k) {
        t.angles[k] = angleBetween(p[(k + 1) % 3] - p[k], p[(k + 2) % 3] - p[k]);
      }
      triangles.push_back(t);
    }
  }
  return triangles;
}

// A triangle takes at least two bytes of the file (one more index of a
// polygon), so 32 bits number the corners of any file that is read.
static_assert(kLargestObjFileBytes / 2 * 3 < std::uintmax_t{1} << 32);

// Corners, numbered 3 * triangle + k, gathered into the sets that are shaded
// smooth together: a union-find forest whose roots are the lowest corner of
// each set, whatever the order of the joins.
class CornerSets {
 public:
  // Each corner on its own.
  explicit CornerSets(std::uint32_t corners) {
    parent_.reserve(corners);
    for (std::uint32_t c = 0; c < corners; ++c) parent_.push_back(c);
  }
  std::uint32_t root(std::uint32_t corner) {
    while (parent_[corner] != corner) corner = parent_[corner] = parent_[parent_[corner]];
    return corner;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = root(a);
    b = root(b);
    parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::uint32_t> parent_;
};

std::uint32_t positionOf(const std::vector<ObjTriangle>& triangles, std::uint32_t corner) {
  return triangles[corner / 3].corners[corner % 3].position;
}

// The corner after this one around its triangle.
std::uint32_t nextCorner(std::uint32_t corner) { return corner - corner % 3 + (corner + 1) % 3; }

// Corners at one position whose triangles share a smoothing group other than 0.
void joinBySmoothingGroup(const std::vector<ObjTriangle>& triangles, CornerSets& sets) {
  // Keyed by position and group, and sorted so that the corners of a key lie together.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> grouped;
  for (std::uint32_t c = 0; c < triangles.size() * 3; ++c) {
    const unsigned group = triangles[c / 3].smoothingGroup;
    if (group != 0) grouped.emplace_back(std::uint64_t{positionOf(triangles, c)} << 32 | group, c);
  }
  std::sort(grouped.begin(), grouped.end());
  for (std::size_t i = 1; i < grouped.size(); ++i) {
    if (grouped[i].first == grouped[i - 1].first) {
      sets.join(grouped[i - 1].second, grouped[i].second);
    }
  }
}

// Corners joined across every edge of exactly two triangles whose normals lie
// within kAutoSmoothDegrees of each other: the smooth fans around each
// vertex, as modelling tools' auto-smooth forms them. An edge of more than two
// triangles stays hard. Edges are found by sorting, so the work does not grow
// with the square of the triangles that meet at a vertex.
void joinAcrossSmoothEdges(const std::vector<ObjTriangle>& triangles, CornerSets& sets) {
  // Every triangle's use of every edge, keyed by the edge's two positions,
  // sorted so that the uses of one edge lie together.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> uses;
  uses.reserve(triangles.size() * 3);
  for (std::uint32_t c = 0; c < triangles.size() * 3; ++c) {
    const std::uint32_t a = positionOf(triangles, c);
    const std::uint32_t b = positionOf(triangles, nextCorner(c));
    if (a != b) uses.emplace_back(std::uint64_t{std::min(a, b)} << 32 | std::max(a, b), c);
  }
  std::sort(uses.begin(), uses.end());
  const float minCosine = std::cos(kAutoSmoothDegrees * 3.14159265f / 180.0f);
  for (std::size_t i = 0, end = 0; i < uses.size(); i = end) {
    while (end < uses.size() && uses[end].first == uses[i].first) ++end;
    if (end - i != 2) continue;
    const std::uint32_t first = uses[i].second;
    const std::uint32_t second = uses[i + 1].second;
    if (dot(triangles[first / 3].normal, triangles[second / 3].normal) < minCosine) continue;
    // Consistently wound, the second triangle runs along the edge the other way.
    const bool opposite = positionOf(triangles, first) == positionOf(triangles, nextCorner(second));
    sets.join(first, opposite ? nextCorner(second) : second);
    sets.join(nextCorner(first), opposite ? second : nextCorner(second));
  }
}

// The normal of every corner (3 * triangle + k): the angle-weighted average
// of the normals of the corners it is shaded smooth with, the same to the bit
// for all of them.
std::vector<Vec3> cornerNormals(const std::vector<ObjTriangle>& triangles, bool smoothingGroups) {
  const auto corners = static_cast<std::uint32_t>(triangles.size() * 3);
  CornerSets sets(corners);
  if (smoothingGroups) {
    joinBySmoothingGroup(triangles, sets);
  } else {
    joinAcrossSmoothEdges(triangles, sets);
  }
  // Summed at each set's root, normalised there, and read from it.
  std::vector<Vec3> normals(corners);
  for (std::uint32_t c = 0; c < corners; ++c) {
    const ObjTriangle& t = triangles[c / 3];
    Vec3& sum = normals[sets.root(c)];
    sum = sum + t.normal * t.angles[c % 3];
  }
  for (std::uint32_t c = 0; c < corners; ++c) {
    if (sets.root(c) == c) normals[c] = normalize(normals[c]);
  }
  for (std::uint32_t c = 0; c < corners; ++c) normals[c] = normals[sets.root(c)];
  return normals;
}

// A position and the bits of a normal there.
using VertexKey = std::array<std::uint32_t, 4>;

VertexKey vertexKey(std::uint32_t position, Vec3 normal) {
  static_assert(sizeof(Vec3) == 3 * sizeof(std::uint32_t));
  VertexKey key{position};
  std::memcpy(&key[1], &normal, sizeof(Vec3));
  return key;
}

struct VertexKeyHash {
  std::size_t operator()(const VertexKey& key) const {
    std::uint64_t h = 0;
    for (std::uint32_t word : key) h = (h ^ word) * 0x100000001b3u;  // FNV-1a over words
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

}  // namespace

Mesh loadObjMesh(const std::string& path) {
  const ObjFile file = readObjFile(path);
  const std::vector<ObjTriangle> triangles = objTriangles(file);
  const std::vector<Vec3> computed = cornerNormals(triangles, file.statesSmoothingGroups);

  // Corners that share a position and a normal share a vertex.
  Mesh mesh;
  mesh.indices.reserve(triangles.size() * 3);
  std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash> vertexOf;
  vertexOf.reserve(file.positions.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const ObjCorner& corner = triangles[i].corners[k];
      const Vec3 n = corner.normal >= 0
                         ? normalize(file.normals[static_cast<std::size_t>(corner.normal)])
                         : computed[3 * i + k];
      auto [it, inserted] = vertexOf.try_emplace(vertexKey(corner.position, n),
                                                 static_cast<std::uint32_t>(mesh.positions.size()));
      if (inserted) {
        mesh.positions.push_back(file.positions[corner.position]);
        mesh.normals.push_back(n);
      }
      mesh.indices.push_back(it->second);
    }
  }
  if (mesh.indices.size() < 3) throw std::runtime_error(path + ": the mesh has no triangle");
  return mesh;
}

}  // namespace nqp
