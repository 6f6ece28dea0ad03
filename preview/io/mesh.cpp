#include "preview/io/mesh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace nqp {

namespace {

std::runtime_error unreadable(const std::string& path, const std::string& why) {
  return std::runtime_error(path + ": cannot read the mesh: " + why);
}

// Only a regular file within the size limit is read.
void checkObjFile(const struct stat& info, const std::string& path) {
  if (!S_ISREG(info.st_mode)) throw unreadable(path, "not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestObjFileBytes) {
    throw unreadable(path, std::to_string(info.st_size) + " bytes, more than the limit of " +
                               std::to_string(kLargestObjFileBytes >> 20) + " MiB");
  }
}

// Closes the descriptor it holds.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// The file's text. The path is checked before it is opened, so that no
// device is ever opened, and the open file again, opened without blocking,
// so that a FIFO put in its place meanwhile cannot stall the read either.
std::string objText(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw unreadable(path, std::strerror(errno));
  checkObjFile(info, path);
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) throw unreadable(path, std::strerror(errno));
  checkObjFile(info, path);
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw unreadable(path, std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// Whether any line is an `s` statement, as the reader parses them. Without
// one every face reads as group 0, though the file asked for nothing.
bool statesSmoothingGroups(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t i = text.find('s'); i != std::string_view::npos; i = text.find('s', i + 1)) {
    std::size_t start = i;
    while (start > 0 && blank(text[start - 1])) --start;
    const bool firstWord = start == 0 || text[start - 1] == '\n' || text[start - 1] == '\r';
    if (firstWord && i + 1 < text.size() && blank(text[i + 1])) return true;
  }
  return false;
}

Vec3 objPosition(const tinyobj::attrib_t& attrib, int index) {
  const auto i = static_cast<std::size_t>(index) * 3;
  return {attrib.vertices[i], attrib.vertices[i + 1], attrib.vertices[i + 2]};
}

Vec3 objNormal(const tinyobj::attrib_t& attrib, int index) {
  const auto i = static_cast<std::size_t>(index) * 3;
  return {attrib.normals[i], attrib.normals[i + 1], attrib.normals[i + 2]};
}

// The reader passes indices through as the file has them.
void checkIndices(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
                  const std::string& path) {
  const auto positions = static_cast<long long>(attrib.vertices.size() / 3);
  const auto normals = static_cast<long long>(attrib.normals.size() / 3);
  for (const auto& shape : shapes) {
    for (const auto& corner : shape.mesh.indices) {
      if (corner.vertex_index < 0 || corner.vertex_index >= positions ||
          corner.normal_index >= normals) {
        throw std::runtime_error(path +
                                 ": a face refers to a vertex or normal the file does not have");
      }
    }
  }
}

// A triangle of the file, with what smoothing needs of it.
struct ObjTriangle {
  std::array<tinyobj::index_t, 3> corners;
  unsigned smoothingGroup;
  Vec3 normal;                  // unit length; 0 where the triangle has no area
  std::array<float, 3> angles;  // the interior angle at each corner
};

float angleBetween(Vec3 a, Vec3 b) { return std::atan2(length(cross(a, b)), dot(a, b)); }

std::vector<ObjTriangle> objTriangles(const tinyobj::attrib_t& attrib,
                                      const std::vector<tinyobj::shape_t>& shapes) {
  std::vector<ObjTriangle> triangles;
  std::size_t count = 0;
  for (const auto& shape : shapes) count += shape.mesh.indices.size() / 3;
  triangles.reserve(count);
  for (const auto& shape : shapes) {
    const auto& corners = shape.mesh.indices;
    for (std::size_t c = 0; c + 2 < corners.size(); c += 3) {
      ObjTriangle t;
      t.corners = {corners[c], corners[c + 1], corners[c + 2]};
      t.smoothingGroup = shape.mesh.smoothing_group_ids[c / 3];
      std::array<Vec3, 3> p;
      for (std::size_t k = 0; k < 3; ++k) p[k] = objPosition(attrib, t.corners[k].vertex_index);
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
  return static_cast<std::uint32_t>(triangles[corner / 3].corners[corner % 3].vertex_index);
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
  std::vector<Vec3> sums(corners);
  for (std::uint32_t c = 0; c < corners; ++c) {
    const ObjTriangle& t = triangles[c / 3];
    Vec3& sum = sums[sets.root(c)];
    sum = sum + t.normal * t.angles[c % 3];
  }
  std::vector<Vec3> normals(corners);
  for (std::uint32_t c = 0; c < corners; ++c) normals[c] = normalize(sums[sets.root(c)]);
  return normals;
}

// A position and the bits of a normal there.
using VertexKey = std::array<std::uint32_t, 4>;

VertexKey vertexKey(int position, Vec3 normal) {
  static_assert(sizeof(Vec3) == 3 * sizeof(std::uint32_t));
  VertexKey key{static_cast<std::uint32_t>(position)};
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
  const std::string text = objText(path);
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  // Materials are not used: no material file is read.
  if (!reader.ParseFromString(text, "", config)) {
    std::string why = reader.Error();
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    throw std::runtime_error(path + ": cannot read the mesh" + (why.empty() ? "" : ": " + why));
  }
  const auto& attrib = reader.GetAttrib();
  const auto& shapes = reader.GetShapes();
  checkIndices(attrib, shapes, path);
  const std::vector<ObjTriangle> triangles = objTriangles(attrib, shapes);
  const std::vector<Vec3> computed = cornerNormals(triangles, statesSmoothingGroups(text));

  // Corners that share a position and a normal share a vertex.
  Mesh mesh;
  mesh.indices.reserve(triangles.size() * 3);
  std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash> vertexOf;
  vertexOf.reserve(attrib.vertices.size() / 3);
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const tinyobj::index_t& corner = triangles[i].corners[k];
      const Vec3 n = corner.normal_index >= 0 ? normalize(objNormal(attrib, corner.normal_index))
                                              : computed[3 * i + k];
      auto [it, inserted] = vertexOf.try_emplace(vertexKey(corner.vertex_index, n),
                                                 static_cast<std::uint32_t>(mesh.positions.size()));
      if (inserted) {
        mesh.positions.push_back(objPosition(attrib, corner.vertex_index));
        mesh.normals.push_back(n);
      }
      mesh.indices.push_back(it->second);
    }
  }
  if (mesh.indices.size() < 3) throw std::runtime_error(path + ": the mesh has no triangle");
  return mesh;
}

}  // namespace nqp
