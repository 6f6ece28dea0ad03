/*
 * Builds the triangle meshes a render uses, either computed (torus, ground square) or read from an
 * OBJ file. For a file, the text is read whole and parsed, and its indices are checked before
 * anything looks up a vertex through them. The faces then become triangles with a flat normal and
 * corner angles, from which normals are computed for the corners the file gives none. Finally,
 * corners that agree in position and normal are merged into indexed vertices. Fitting onto the
 * stage is a separate step that changes a finished mesh in place.
 */
#include "preview/mesh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace nqp {

// The ring lies in the xy plane: phi walks around it, and theta walks around the tube from the
// outward radial direction towards +z. Both angles stop one step short of a full turn, so no
// vertex is stored twice at the seam.
Mesh torusMesh(Vec3 center, float majorRadius, float minorRadius, int rings, int sides) {
  constexpr float kTwoPi = 6.2831853f;
  Mesh mesh;
  for (int i = 0; i < rings; ++i) {
    const float phi = kTwoPi * static_cast<float>(i) / static_cast<float>(rings);
    const Vec3 radial{std::cos(phi), std::sin(phi), 0.0f};
    for (int j = 0; j < sides; ++j) {
      const float theta = kTwoPi * static_cast<float>(j) / static_cast<float>(sides);
      const Vec3 normal = radial * std::cos(theta) + Vec3{0.0f, 0.0f, std::sin(theta)};
      mesh.positions.push_back(center + radial * majorRadius + normal * minorRadius);
      mesh.normals.push_back(normal);
    }
  }
  // The remainders close the surface by leading the last ring and side back to the first. With 3
  // rings and 4 sides, vertex(2, 3) is 11 and vertex(3, 4) is 0 again.
  const auto vertex = [&](int i, int j) {
    return static_cast<std::uint32_t>((i % rings) * sides + (j % sides));
  };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      // Two triangles for each quad, wound counter-clockwise seen from outside, so that the
      // geometric normal agrees with the stored one. At i = j = 0 the edges run along +y and +z,
      // whose cross product is the outward +x.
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
  // This winding makes the cross product of the edges point along +y, as the stored normals do.
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

namespace {

std::runtime_error unreadable(const std::string& path, const std::string& why) {
  return std::runtime_error(path + ": cannot read the mesh: " + why);
}

// Only a regular file within the size limit is read.
void checkObjFile(const struct stat& info, const std::string& path) {
  if (!S_ISREG(info.st_mode)) throw unreadable(path, "not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxObjFileBytes) {
    throw unreadable(path, std::to_string(info.st_size) + " bytes, more than the limit of " +
                               std::to_string(kMaxObjFileBytes >> 20) + " MiB");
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
  // The descriptor is held before it is tested. If the open failed, its destructor closes -1,
  // which does nothing but fail, and the message has been made from errno by then.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) throw unreadable(path, std::strerror(errno));
  checkObjFile(info, path);
  // The size comes from the second check, made on the open file, so the limit holds for what is
  // read: bytes appended later are left out.
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // A read may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
  // until the buffer is full. An end of file before that means the file has shrunk, and the text
  // is cut to what came.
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
  std::size_t start = 0;
  while (start < text.size()) {
    // Either line end character ends a line, so "\r\n" yields an extra empty line, which matches
    // nothing. Without a further line end, end is the text's size and start then passes it, which
    // ends the loop.
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t");
    // The letter must be followed by a blank: "  s 1" and "s off" count, while "shape" or a lone
    // "s" does not.
    if (first != std::string_view::npos && first + 1 < line.size() && line[first] == 's' &&
        (line[first + 1] == ' ' || line[first + 1] == '\t')) {
      return true;
    }
    start = end + 1;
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
  // Signed counts keep the comparisons with negative indices correct. A negative normal index
  // passes, since it marks a corner without a normal; a negative vertex index is refused, because
  // every corner needs a position.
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

// The angle in radians, from 0 to pi. The arctangent needs no unit vectors and stays accurate near
// 0 and pi, where an arccosine would not. For (1, 0, 0) and (0, 2, 0) it is atan2(2, 0), a right
// angle; a zero vector gives 0.
float angleBetween(Vec3 a, Vec3 b) { return std::atan2(length(cross(a, b)), dot(a, b)); }

// Relies on checkIndices having passed, as positions are looked up unchecked, and on the reader
// having triangulated the faces, so that each three corners in a row are one triangle.
std::vector<ObjTriangle> objTriangles(const tinyobj::attrib_t& attrib,
                                      const std::vector<tinyobj::shape_t>& shapes) {
  std::vector<ObjTriangle> triangles;
  for (const auto& shape : shapes) {
    const auto& corners = shape.mesh.indices;
    for (std::size_t c = 0; c + 2 < corners.size(); c += 3) {
      ObjTriangle t;
      t.corners = {corners[c], corners[c + 1], corners[c + 2]};
      // The reader keeps one group for each face, not for each corner: corners 6 to 8 belong to
      // face 2.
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

// A triangle's corner at a vertex.
struct Corner {
  std::uint32_t triangle;
  std::uint8_t k;  // 0, 1 or 2
};

// The corners at each position, all in one array: those of position v lie
// in [first[v], first[v + 1]).
struct CornersAround {
  std::vector<std::size_t> first;
  std::vector<Corner> corners;
};

// A counting sort: count the corners of each position, turn the counts into offsets, then place
// the corners. For triangles (0, 1, 2) and (0, 2, 3) over four positions, first goes from {0, 2,
// 1, 2, 1} to {0, 2, 3, 5, 6}, so position 2 owns entries 3 and 4.
CornersAround cornersAround(const std::vector<ObjTriangle>& triangles, std::size_t positions) {
  CornersAround around;
  around.first.assign(positions + 1, 0);
  for (const ObjTriangle& t : triangles) {
    for (const auto& corner : t.corners) {
      // Counts go one slot higher than their position, so that the running sum leaves the start of
      // v in first[v] and its end in first[v + 1].
      ++around.first[static_cast<std::size_t>(corner.vertex_index) + 1];
    }
  }
  for (std::size_t v = 0; v < positions; ++v) around.first[v + 1] += around.first[v];
  around.corners.resize(around.first.back());
  // A separate write cursor for each position, so that first keeps the starts. Triangles are
  // placed in ascending order, which gives each position's corners the fixed order that
  // computedNormals sums in.
  std::vector<std::size_t> next(around.first.begin(), around.first.end() - 1);
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (std::uint8_t k = 0; k < 3; ++k) {
      const auto v = static_cast<std::size_t>(triangles[i].corners[k].vertex_index);
      around.corners[next[v]++] = {static_cast<std::uint32_t>(i), k};
    }
  }
  return around;
}

// The normal of every corner without one in the file: the angle-weighted
// average of the triangles around its vertex that it is smoothed with,
// summed in one order for each vertex so that corners smoothed with the same
// triangles get the same normal to the bit.
std::vector<std::array<Vec3, 3>> computedNormals(const std::vector<ObjTriangle>& triangles,
                                                 std::size_t positions, bool smoothingGroups) {
  const float minCosine = std::cos(kAutoSmoothDegrees * 3.14159265f / 180.0f);
  // Without groups in the file, two triangles are smoothed together when the angle between their
  // normals is within the limit. With groups they must share a nonzero group; a triangle in group
  // 0 is smoothed with itself alone and so looks flat. Comparing addresses works because both
  // references point into the same vector.
  const auto smoothedWith = [&](const ObjTriangle& t, const ObjTriangle& other) {
    if (!smoothingGroups) return dot(t.normal, other.normal) >= minCosine;
    return &t == &other || (t.smoothingGroup != 0 && other.smoothingGroup == t.smoothingGroup);
  };
  const CornersAround around = cornersAround(triangles, positions);
  std::vector<std::array<Vec3, 3>> normals(triangles.size());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const ObjTriangle& t = triangles[i];
      // Corners with a normal in the file keep a zero entry here, which loadObjMesh does not read.
      if (t.corners[k].normal_index >= 0) continue;
      const auto v = static_cast<std::size_t>(t.corners[k].vertex_index);
      Vec3 sum;
      for (std::size_t c = around.first[v]; c < around.first[v + 1]; ++c) {
        const ObjTriangle& other = triangles[around.corners[c].triangle];
        // Weighting by angle makes the result independent of how a flat face is cut: a square's
        // corner adds 90 degrees in total, whether it lies in one triangle or is split between two
        // of 45. Triangles without area add nothing, their normal being 0.
        if (smoothedWith(t, other)) sum = sum + other.normal * other.angles[around.corners[c].k];
      }
      normals[i][k] = normalize(sum);
    }
  }
  return normals;
}

// The exact bit pattern of a float, for use as a map key. Integers have a strict order even where
// the floats would be NaN, which an ordered map needs.
std::uint32_t bitsOf(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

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
  const std::vector<std::array<Vec3, 3>> computed =
      computedNormals(triangles, attrib.vertices.size() / 3, statesSmoothingGroups(text));

  // Corners that share a position and a normal share a vertex.
  Mesh mesh;
  // Keyed by the file's position index and the normal's bits. A cube with 8 positions and one
  // normal for each side becomes 24 vertices, since three sides meet at each corner. Equal
  // coordinates listed twice in the file have different indices and stay separate.
  std::map<std::array<std::uint32_t, 4>, std::uint32_t> vertexOf;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const tinyobj::index_t& corner = triangles[i].corners[k];
      const Vec3 n = corner.normal_index >= 0 ? normalize(objNormal(attrib, corner.normal_index))
                                              : computed[i][k];
      const std::array<std::uint32_t, 4> key{static_cast<std::uint32_t>(corner.vertex_index),
                                             bitsOf(n.x), bitsOf(n.y), bitsOf(n.z)};
      // The candidate index is the size before the push below, which is the place the new vertex
      // takes. For a key already present it is ignored, and it->second is the earlier vertex.
      auto [it, inserted] =
          vertexOf.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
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

// The mesh must have at least one position. Normals need no change, because moving and scaling
// uniformly by a positive factor keeps directions.
void fitOntoStage(Mesh& mesh, float size) {
  Vec3 lo = mesh.positions.front(), hi = lo;
  for (const Vec3& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  // A mesh whose points all coincide has no extent and is only moved, not divided by zero.
  const float scale = extent > 0.0f ? size / extent : 1.0f;
  // The middle of the box's floor, which goes to the origin. A box from (1, 2, 3) to (5, 4, 4)
  // fitted to size 2 has scale 0.5 and base (3, 2, 3.5), so its upper corner lands at (1, 1,
  // 0.25).
  const Vec3 base{(lo.x + hi.x) * 0.5f, lo.y, (lo.z + hi.z) * 0.5f};
  for (Vec3& p : mesh.positions) p = (p - base) * scale;
}

}  // namespace nqp
