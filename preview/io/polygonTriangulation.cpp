#include "preview/io/polygonTriangulation.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_data_structure_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <exception>
#include <numeric>
#include <utility>

namespace nqp {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_2;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, Kernel>;
// How many edges of the outline lie between a face and the outside: odd
// inside the polygon; -1 not yet known.
using FaceBase = CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<int, Kernel>>;
using Triangulation = CGAL::Constrained_Delaunay_triangulation_2<
    Kernel, CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>,
    CGAL::No_constraint_intersection_requiring_constructions_tag>;

// Twice the polygon's area vector (Newell): its direction the normal of the
// polygon's plane, or of a plane through a non-planar one, turned so that
// the polygon runs counter-clockwise around it.
Vec3 newellNormal(const std::vector<Vec3>& p) {
  Vec3 n{0.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec3 a = p[i];
    const Vec3 b = p[(i + 1) % p.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

void appendFan(std::size_t count, std::vector<PolygonTriangle>& triangles) {
  for (std::uint32_t i = 1; i + 1 < count; ++i) triangles.push_back({0, i, i + 1});
}

// The diagonal of a quad: the one inside it where only one is (a concave
// quad), and otherwise the shorter, 0-2 where it is strictly shorter.
void appendQuad(const std::vector<Vec3>& p, std::vector<PolygonTriangle>& triangles) {
  const Vec3 n = newellNormal(p);
  const auto facesUp = [&](std::size_t a, std::size_t b, std::size_t c) {
    return dot(cross(p[b] - p[a], p[c] - p[a]), n) > 0.0f;
  };
  const bool along02 = facesUp(0, 1, 2) && facesUp(0, 2, 3);
  const bool along13 = facesUp(0, 1, 3) && facesUp(1, 2, 3);
  const Vec3 e02 = p[2] - p[0];
  const Vec3 e13 = p[3] - p[1];
  const bool shorter02 =
      e02.x * e02.x + e02.y * e02.y + e02.z * e02.z < e13.x * e13.x + e13.y * e13.y + e13.z * e13.z;
  if (along02 != along13 ? along02 : shorter02) {
    triangles.push_back({0, 1, 2});
    triangles.push_back({0, 2, 3});
  } else {
    triangles.push_back({0, 1, 3});
    triangles.push_back({1, 2, 3});
  }
}

// Marks each face with the number of outline edges crossed to reach it from
// the outside, region by region.
void markNesting(Triangulation& triangulation) {
  for (const auto face : triangulation.all_face_handles()) face->info() = -1;
  std::deque<Triangulation::Edge> borders;
  const auto fill = [&](Triangulation::Face_handle start, int nesting) {
    std::deque<Triangulation::Face_handle> queue{start};
    while (!queue.empty()) {
      const Triangulation::Face_handle face = queue.front();
      queue.pop_front();
      if (face->info() != -1) continue;
      face->info() = nesting;
      for (int i = 0; i < 3; ++i) {
        const Triangulation::Face_handle next = face->neighbor(i);
        if (next->info() != -1) continue;
        if (triangulation.is_constrained({face, i})) {
          borders.emplace_back(face, i);
        } else {
          queue.push_back(next);
        }
      }
    }
  };
  fill(triangulation.infinite_face(), 0);
  while (!borders.empty()) {
    const auto [face, i] = borders.front();
    borders.pop_front();
    const Triangulation::Face_handle next = face->neighbor(i);
    if (next->info() == -1) fill(next, face->info() + 1);
  }
}

// The outline in the plane of the two axes other than `axis`, in the order
// that keeps it counter-clockwise where the normal's `axis` is positive.
std::vector<Point> projected(const std::vector<Vec3>& p, int axis) {
  std::vector<Point> points;
  points.reserve(p.size());
  for (const Vec3& v : p) {
    if (axis == 0) points.emplace_back(v.y, v.z);
    if (axis == 1) points.emplace_back(v.z, v.x);
    if (axis == 2) points.emplace_back(v.x, v.y);
  }
  return points;
}

// Twice the area of the outline and of the triangles, which cover it when
// they are the polygon's inside; summed in double from the first corner.
double twiceArea(const std::vector<Point>& outline) {
  double sum = 0.0;
  for (std::size_t i = 1; i + 1 < outline.size(); ++i) {
    sum += CGAL::to_double(CGAL::area(outline[0], outline[i], outline[i + 1]));
  }
  return 2.0 * sum;
}

// The inside of a simple outline, or false where it crosses itself.
bool appendInside(const std::vector<Point>& outline, bool counterClockwise,
                  std::vector<PolygonTriangle>& triangles) {
  const std::size_t n = outline.size();
  // A point the outline passes more than once is one vertex: each corner
  // there stands for the first of them.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return outline[a] < outline[b] || (outline[a] == outline[b] && a < b);
  });
  std::vector<std::uint32_t> first(n);
  std::vector<std::pair<Point, std::uint32_t>> vertices;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = order[k];
    const bool repeated = k > 0 && outline[order[k - 1]] == outline[i];
    first[i] = repeated ? first[order[k - 1]] : i;
    if (!repeated) vertices.emplace_back(outline[i], i);
  }
  Triangulation triangulation;
  triangulation.insert(vertices.begin(), vertices.end());
  std::vector<Triangulation::Vertex_handle> vertexOf(n);
  for (const auto vertex : triangulation.finite_vertex_handles()) vertexOf[vertex->info()] = vertex;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = first[i];
    const std::uint32_t b = first[(i + 1) % n];
    if (a != b) triangulation.insert_constraint(vertexOf[a], vertexOf[b]);
  }
  markNesting(triangulation);
  std::vector<PolygonTriangle> inside;
  inside.reserve(n);
  double covered = 0.0;
  for (const auto face : triangulation.finite_face_handles()) {
    if (face->info() % 2 == 0) continue;
    const std::uint32_t a = face->vertex(0)->info();
    const std::uint32_t b = face->vertex(1)->info();
    const std::uint32_t c = face->vertex(2)->info();
    inside.push_back(counterClockwise ? PolygonTriangle{a, b, c} : PolygonTriangle{a, c, b});
    covered += 2.0 * CGAL::to_double(CGAL::area(outline[a], outline[b], outline[c]));
  }
  // Where an edge runs out and back, the regions beside it are miscounted:
  // the triangles then do not cover the outline's area.
  const double area = std::fabs(twiceArea(outline));
  if (!(std::fabs(covered - area) <= 1e-6 * area)) return false;
  triangles.insert(triangles.end(), inside.begin(), inside.end());
  return true;
}

}  // namespace

void triangulatePolygon(const std::vector<Vec3>& points, std::vector<PolygonTriangle>& triangles) {
  if (points.size() == 3) {
    triangles.push_back({0, 1, 2});
    return;
  }
  if (points.size() == 4) {
    appendQuad(points, triangles);
    return;
  }
  const Vec3 n = newellNormal(points);
  const float along[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  const int axis = static_cast<int>(std::max_element(along, along + 3) - along);
  if (along[axis] > 0.0f) {
    try {
      const float side = axis == 0 ? n.x : axis == 1 ? n.y : n.z;
      if (appendInside(projected(points, axis), side > 0.0f, triangles)) return;
    } catch (const std::exception&) {
      // An outline that crosses itself: Intersection_of_constraints_exception.
    }
  }
  appendFan(points.size(), triangles);
}

}  // namespace nqp
