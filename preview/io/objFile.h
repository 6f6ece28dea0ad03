// An OBJ file as plain data: its vertex positions and normals, and its
// faces as polygons of corners, in the order of the file. Of the
// statements, `v`, `vn`, `f` and `s` are read; texture coordinates,
// groups, objects, materials, lines, points and tags take no part in a mesh
// and are passed over, as are comments and blank lines (though tinyobjloader
// refuses a line or point of index 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/base/vec3.h"

namespace nqp {

struct ObjCorner {
  std::uint32_t position;  // into ObjFile::positions
  std::int32_t normal;     // into ObjFile::normals, or -1 where the file gives none
};

struct ObjFace {
  std::uint32_t firstCorner;     // into ObjFile::corners
  std::uint32_t cornerCount;     // 3 or more
  std::uint32_t smoothingGroup;  // 0: flat
};

struct ObjFile {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<ObjCorner> corners;
  std::vector<ObjFace> faces;
  bool statesSmoothingGroups = false;  // it has an `s` statement
};

// Reads the file, which must be a regular one of at most kLargestObjFileBytes,
// with tinyobjloader, a piece at a time, each line checked first (objCheck.h).
// A fault is a std::runtime_error "PATH:LINE:COLUMN: what" at the number or
// index at fault: a coordinate that is not a decimal number within a 32-bit
// float (a missing one is 0), a face's corner not written v, v/vt, v//vn or
// v/vt/vn in whole numbers, index 0, or an index to a vertex or normal the
// file does not have (a positive index counts from the file's first, a
// negative one back from the last one before it); or "PATH: cannot read the
// mesh: why" for a file that cannot be read, a fault tinyobjloader finds (in
// its words), or a coordinate it reads as infinite or NaN. A face of fewer
// than three corners is passed over; a smoothing group is read as
// tinyobjloader reads it, off where it does not start with digits.
ObjFile readObjFile(const std::string& path);

}  // namespace nqp
