#include "preview/io/objFile.h"

#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "decl/fileText.h"
#include "preview/base/limits.h"
#include "preview/io/objCheck.h"
#include "preview/io/watchedLines.h"

namespace nqp {

namespace {

std::runtime_error unreadable(const std::string& path, const std::string& why) {
  return std::runtime_error(path + ": cannot read the mesh: " + why);
}

// tinyobjloader's error, whose lines end in "\n".
std::string withoutLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Points from tinyobjloader's floats, three to each. Its reading of a
// decimal number is not exact: one of many digits, or one near the largest
// float, may come out infinite or NaN, though the check found it in range.
std::vector<Vec3> points(const std::vector<tinyobj::real_t>& xyz, const char* what,
                         const std::string& path) {
  std::vector<Vec3> points;
  points.reserve(xyz.size() / 3);
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
    const Vec3 p{xyz[i], xyz[i + 1], xyz[i + 2]};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      throw unreadable(path, std::string(what) + " " + std::to_string(i / 3 + 1) +
                                 " has a coordinate that reads as infinite or NaN: write its "
                                 "numbers with fewer digits");
    }
    points.push_back(p);
  }
  return points;
}

// The faces tinyobjloader read, in the file's order across its shapes, with
// the corner counts the check made: tinyobjloader keeps a count in a byte.
// Should the two ever count other faces, the file is refused rather than its
// corners misread.
void appendFaces(const std::vector<tinyobj::shape_t>& shapes, const ObjCheck& check,
                 const std::string& path, ObjFile& file) {
  const std::vector<std::uint32_t>& counts = check.faceCorners();
  std::size_t corners = 0;
  for (const tinyobj::shape_t& shape : shapes) corners += shape.mesh.indices.size();
  file.corners.reserve(corners);
  file.faces.reserve(counts.size());
  std::size_t next = 0;
  for (const tinyobj::shape_t& shape : shapes) {
    const tinyobj::mesh_t& mesh = shape.mesh;
    std::size_t corner = 0;
    for (std::size_t f = 0; f < mesh.num_face_vertices.size(); ++f, ++next) {
      const std::uint32_t count = next < counts.size() ? counts[next] : 0;
      if (count % 256 != mesh.num_face_vertices[f] || corner + count > mesh.indices.size()) {
        throw unreadable(path, "tinyobjloader read other faces than the file's");
      }
      file.faces.push_back(
          {static_cast<std::uint32_t>(file.corners.size()), count, mesh.smoothing_group_ids[f]});
      for (std::uint32_t k = 0; k < count; ++k, ++corner) {
        const tinyobj::index_t& index = mesh.indices[corner];
        file.corners.push_back(
            {static_cast<std::uint32_t>(index.vertex_index), index.normal_index});
      }
    }
  }
  if (next != counts.size())
    throw unreadable(path, "tinyobjloader read other faces than the file's");
}

}  // namespace

ObjFile readObjFile(const std::string& path) {
  const decl::RegularFile opened(path, kLargestObjFileBytes);
  if (!opened.isOpen()) throw unreadable(path, opened.fault());
  ObjCheck check(path);
  WatchedLines lines(opened.descriptor(), [&check](std::string_view line, int number) {
    return check.line(line, number);
  });
  std::istream stream(&lines);
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning;
  std::string error;
  // No material file is read, polygons are kept whole for
  // triangulatePolygon(), and no vertex color is kept.
  const bool read = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, &stream,
                                     nullptr, false, false);
  if (const std::exception_ptr fault = lines.fault()) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::system_error& e) {
      throw unreadable(path, e.code().message());
    }
  }
  if (!read) throw unreadable(path, withoutLineEnds(error));
  check.finish();

  ObjFile file;
  file.positions = points(attrib.vertices, "vertex", path);
  file.normals = points(attrib.normals, "normal", path);
  appendFaces(shapes, check, path, file);
  file.statesSmoothingGroups = check.statesSmoothingGroups();
  return file;
}

}  // namespace nqp
