// The finely tessellated sphere the benchmarks read as an OBJ file.
#pragma once

#include <filesystem>

namespace bench {

struct SphereObj {
  int rings = 1000;     // latitude bands
  int segments = 1000;  // around each band
  bool quads = false;   // each band's quads as they are, or as two triangles each
  bool normals = true;  // the exact normals, or none (smoothed when read)
};

// A unit sphere around the origin: its bands of quads (or two triangles
// each), the bands at the poles fans of triangles; 2 * segments * (rings - 1)
// triangles in all. Throws std::runtime_error when the file cannot be written.
void writeSphereObj(const std::filesystem::path& path, const SphereObj& sphere);

}  // namespace bench
