/*
 * Writes a unit sphere as OBJ text: the vertices ring by ring from the north pole down, then the
 * faces that name them by number. No vertex is kept in memory, so face indices are computed from
 * ring and segment. They hold only while they match the order in which the vertices were printed.
 */
#include "bench/sphereObj.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

namespace bench {

void writeSphereObj(const std::filesystem::path& path, const SphereObj& sphere) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error(path.string() + ": cannot write");
  constexpr double kPi = 3.14159265358979323846;
  const int rings = sphere.rings;
  const int segments = sphere.segments;
  const auto vertex = [&](double x, double y, double z) {
    std::fprintf(file, "v %.6f %.6f %.6f\n", x, y, z);
    if (sphere.normals) std::fprintf(file, "vn %.6f %.6f %.6f\n", x, y, z);
  };
  vertex(0.0, 1.0, 0.0);  // 1: the north pole
  for (int i = 1; i < rings; ++i) {
    const double theta = kPi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2.0 * kPi * j / segments;
      vertex(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    }
  }
  vertex(0.0, -1.0, 0.0);
  const int south = 2 + (rings - 1) * segments;
  // Ring 1 starts at 2, right after the pole. The modulo closes the seam: with 4 segments, at(1,
  // 4) is 2 again, the same as at(1, 0).
  const auto at = [segments](int ring, int j) { return 2 + (ring - 1) * segments + j % segments; };
  const auto face = [&](std::initializer_list<int> corners) {
    std::fputs("f", file);
    for (const int v : corners) {
      if (sphere.normals) {
        std::fprintf(file, " %d//%d", v, v);
      } else {
        std::fprintf(file, " %d", v);
      }
    }
    std::fputs("\n", file);
  };
  // Corners run counterclockwise seen from outside, here and in the bands below, so that the faces
  // look outward.
  for (int j = 0; j < segments; ++j) {
    face({1, at(1, j + 1), at(1, j)});
    face({south, at(rings - 1, j), at(rings - 1, j + 1)});
  }
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      if (sphere.quads) {
        face({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
      } else {
        face({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
        face({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
      }
    }
  }
  if (std::fclose(file) != 0) throw std::runtime_error(path.string() + ": cannot write");
}

}  // namespace bench
