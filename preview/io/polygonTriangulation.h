// A polygon of a mesh file as triangles over its own corners.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "preview/base/vec3.h"

namespace nqp {

// Corners of the polygon, numbered in its order from 0.
using PolygonTriangle = std::array<std::uint32_t, 3>;

// The triangles that cover the polygon of the points, each wound as the
// polygon is, none outside it, appended to `triangles`:
// - a triangle as it is;
// - a quad split along its shorter diagonal, or along the one inside it
//   where it is concave;
// - a larger polygon, seen along the axis its normal leans most towards, as
//   the constrained Delaunay triangulation of its outline (CGAL, exact
//   predicates): the Delaunay triangulation of its points in O(n log n),
//   then each edge of the outline forced in at a cost that grows with the
//   triangles it crosses, few for the polygons of real meshes; a point the
//   outline passes twice is one corner of it.
// An outline that crosses itself, or one with no area, has no inside to
// cover: it becomes a fan around its first corner, n - 2 triangles, as
// renderers draw such polygons.
void triangulatePolygon(const std::vector<Vec3>& points, std::vector<PolygonTriangle>& triangles);

}  // namespace nqp
