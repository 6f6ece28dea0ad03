#include "preview/mesh.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

namespace nqp {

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
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

namespace {

Vec3 objPosition(const tinyobj::attrib_t& attrib, int index) {
  const auto i = static_cast<std::size_t>(index) * 3;
  return {attrib.vertices[i], attrib.vertices[i + 1], attrib.vertices[i + 2]};
}

Vec3 objNormal(const tinyobj::attrib_t& attrib, int index) {
  const auto i = static_cast<std::size_t>(index) * 3;
  return {attrib.normals[i], attrib.normals[i + 1], attrib.normals[i + 2]};
}

// Area-weighted vertex normals of the positions, for corners without one.
std::vector<Vec3> averagedNormals(const tinyobj::attrib_t& attrib,
                                  const std::vector<tinyobj::shape_t>& shapes) {
  std::vector<Vec3> sums(attrib.vertices.size() / 3);
  for (const auto& shape : shapes) {
    const auto& corners = shape.mesh.indices;
    for (std::size_t c = 0; c + 2 < corners.size(); c += 3) {
      const int a = corners[c].vertex_index, b = corners[c + 1].vertex_index,
                d = corners[c + 2].vertex_index;
      const Vec3 faceNormal = cross(objPosition(attrib, b) - objPosition(attrib, a),
                                    objPosition(attrib, d) - objPosition(attrib, a));
      for (int v : {a, b, d}) {
        auto& sum = sums[static_cast<std::size_t>(v)];
        sum = sum + faceNormal;
      }
    }
  }
  for (auto& n : sums) n = normalize(n);
  return sums;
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

}  // namespace

Mesh loadObjMesh(const std::string& path) {
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  config.mtl_search_path = "";
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(path, config)) {
    std::string why = reader.Error();
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    throw std::runtime_error(path + ": cannot read the mesh" + (why.empty() ? "" : ": " + why));
  }
  const auto& attrib = reader.GetAttrib();
  const auto& shapes = reader.GetShapes();
  checkIndices(attrib, shapes, path);
  const std::vector<Vec3> averaged = averagedNormals(attrib, shapes);

  // Corners that share a position and a normal share a vertex.
  Mesh mesh;
  std::map<std::pair<int, int>, std::uint32_t> vertexOf;
  for (const auto& shape : shapes) {
    for (const auto& corner : shape.mesh.indices) {
      const std::pair<int, int> key{corner.vertex_index, corner.normal_index};
      auto [it, inserted] =
          vertexOf.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
      if (inserted) {
        mesh.positions.push_back(objPosition(attrib, corner.vertex_index));
        const Vec3 n = corner.normal_index >= 0
                           ? normalize(objNormal(attrib, corner.normal_index))
                           : averaged[static_cast<std::size_t>(corner.vertex_index)];
        mesh.normals.push_back(n);
      }
      mesh.indices.push_back(it->second);
    }
  }
  if (mesh.indices.size() < 3) throw std::runtime_error(path + ": the mesh has no triangle");
  return mesh;
}

void fitOntoStage(Mesh& mesh, float size) {
  Vec3 lo = mesh.positions.front(), hi = lo;
  for (const Vec3& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  const float scale = extent > 0.0f ? size / extent : 1.0f;
  const Vec3 base{(lo.x + hi.x) * 0.5f, lo.y, (lo.z + hi.z) * 0.5f};
  for (Vec3& p : mesh.positions) p = (p - base) * scale;
}

}  // namespace nqp
