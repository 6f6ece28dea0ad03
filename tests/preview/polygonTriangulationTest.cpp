// Polygons of a mesh file as triangles. Of a simple polygon, whatever its
// shape, plane or winding, the triangles are a triangulation of it: n - 2 of
// them over its own corners, each wound as the polygon (facing along its
// normal), none reaching outside it (each edge inside or along the outline),
// and together covering its area. A quad is split as before, along the
// shorter diagonal, unless that one lies outside it. An outline that crosses
// itself or has no area becomes a fan around its first corner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "preview/io/polygonTriangulation.h"

namespace nqp::testing {
namespace {

// A corner after projection, held in double so that the area and side tests below add little
// rounding of their own to the float corners.
struct Point2 {
  double x, y;
};

// The polygon seen along the axis its normal leans most towards.
std::vector<Point2> flattened(const std::vector<Vec3>& p, Vec3 normal) {
  const double ax = std::fabs(normal.x);
  const double ay = std::fabs(normal.y);
  const double az = std::fabs(normal.z);
  std::vector<Point2> flat;
  // Exactly one of the three conditions holds for a normal, ties going to x and then to y. Each
  // branch keeps the cyclic order of the axes, (y, z), (z, x) or (x, y), so the flat outline turns
  // the same way as the polygon seen against the dropped axis, and its signed area takes the sign
  // of that component of the normal.
  for (const Vec3& v : p) {
    if (ax >= ay && ax >= az) flat.push_back({v.y, v.z});
    if (!(ax >= ay && ax >= az) && ay >= az) flat.push_back({v.z, v.x});
    if (!(ax >= ay && ax >= az) && !(ay >= az)) flat.push_back({v.x, v.y});
  }
  return flat;
}

// Sums the cross products of successive corners, the last with the first. For a closed outline the
// sum does not depend on the origin: it points along the normal given by the winding and is twice
// the area long. The unit square gives 0 + 1 + 1 + 0 = 2 along z. Reflex corners need no special
// care, as they would if the normal came from one corner alone.
Vec3 newell(const std::vector<Vec3>& p) {
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < p.size(); ++i) n = n + cross(p[i], p[(i + 1) % p.size()]);
  return n;
}

// Twice the signed area of the triangle o, a, b: positive when it turns counterclockwise, zero
// when the three lie on a line.
double cross2(Point2 o, Point2 a, Point2 b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The fan's triangles are summed with their signs, so parts outside a concave outline cancel. The
// dart (0, 0), (3, 0.5), (0, 1), (0.2, 0.5) gives 3 - 0.2 = 2.8.
double twiceArea(const std::vector<Point2>& p) {
  double sum = 0.0;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) sum += cross2(p[0], p[i], p[i + 1]);
  return sum;
}

bool inside(const std::vector<Point2>& polygon, Point2 q) {
  bool in = false;
  // Even-odd rule: each edge met by the ray from q towards +x flips the answer. j trails i and
  // starts at the last corner, so the closing edge is counted too.
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point2 a = polygon[i];
    const Point2 b = polygon[j];
    // A corner at the height of q belongs to one side only, so a ray through it is not counted
    // twice. Level edges fail the first test, which keeps the division from a zero divisor.
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) {
      in = !in;
    }
  }
  return in;
}

// Whether segments ab and cd cross at a point inside both.
bool crossProperly(Point2 a, Point2 b, Point2 c, Point2 d) {
  const double d1 = cross2(a, b, c);
  const double d2 = cross2(a, b, d);
  const double d3 = cross2(c, d, a);
  const double d4 = cross2(c, d, b);
  // The signs are strict: a triangle shares corners and edges with the outline, and a shared
  // corner gives a zero, which must not count as a crossing.
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Lays the outline in the plane x = 0.5, y = -2 or z = 3. The coordinates are placed in the cyclic
// order that flattened() reads back, so the flat polygon is the outline again.
std::vector<Vec3> inPlane(const std::vector<Point2>& outline, int axis, bool reversed) {
  std::vector<Vec3> p;
  for (const Point2& q : outline) {
    const auto x = static_cast<float>(q.x);
    const auto y = static_cast<float>(q.y);
    p.push_back(axis == 0 ? Vec3{0.5f, x, y} : axis == 1 ? Vec3{y, -2.0f, x} : Vec3{x, y, 3.0f});
  }
  if (reversed) std::vector<Vec3>(p.rbegin(), p.rend()).swap(p);
  return p;
}

// 2 * points corners, counterclockwise, at radius 1 and 0.4 in turn: star(5) has 10 corners and so
// 8 triangles.
std::vector<Point2> star(int points) {
  std::vector<Point2> p;
  for (int i = 0; i < 2 * points; ++i) {
    const double angle = 3.14159265358979 * i / points;
    const double radius = i % 2 == 0 ? 1.0 : 0.4;
    p.push_back({radius * std::cos(angle), radius * std::sin(angle)});
  }
  return p;
}

// Teeth along the top of a bar: every other corner reflex.
std::vector<Point2> comb(int teeth) {
  std::vector<Point2> p{{0, 0}, {2.0 * teeth, 0}};
  // From right to left, a tip at height 2 and then a notch at height 1, which keeps the outline
  // counterclockwise. comb(20) has 2 + 40 + 1 = 43 corners.
  for (int t = teeth; t > 0; --t) {
    p.push_back({2.0 * t, 2});
    p.push_back({2.0 * t - 1, 1});
  }
  p.push_back({0, 2});
  return p;
}

std::vector<Point2> spiral(int turns) {
  std::vector<Point2> outer;
  std::vector<Point2> inner;
  for (int i = 0; i <= 16 * turns; ++i) {
    const double angle = 2.0 * 3.14159265358979 * i / 16;
    // The radius grows by 0.5 a turn and the band is 0.2 wide, so neighbouring turns stay 0.3
    // apart and the outline never touches itself.
    const double radius = 1.0 + 0.5 * i / 16;
    outer.push_back({(radius + 0.2) * std::cos(angle), (radius + 0.2) * std::sin(angle)});
    inner.push_back({radius * std::cos(angle), radius * std::sin(angle)});
  }
  // The inner side is walked backwards, which joins both sides into one closed loop: 49 + 49 = 98
  // corners for 3 turns.
  outer.insert(outer.end(), inner.rbegin(), inner.rend());
  return outer;
}

struct Simple {
  const char* what;
  std::vector<Point2> outline;
};

TEST(PolygonTriangulation, ASimplePolygonIsTriangulatedInsideItWoundAsItIs) {
  const Simple cases[] = {
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}},
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"dart, its shorter diagonal outside", {{0, 0}, {3, 0.5}, {0, 1}, {0.2, 0.5}}},
      {"dart from its reflex corner", {{0.2, 0.5}, {0, 0}, {3, 0.5}, {0, 1}}},
      {"convex pentagon", {{0, 0}, {2, 0}, {3, 1}, {1, 3}, {-1, 1}}},
      {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
      {"points along the edges",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {1.5, 2}, {0, 2}}},
      {"star of 5", star(5)},
      {"star of 64", star(64)},
      {"comb of 20 teeth", comb(20)},
      {"spiral of 3 turns", spiral(3)},
  };
  for (const Simple& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      for (const bool reversed : {false, true}) {
        const std::vector<Vec3> polygon = inPlane(c.outline, axis, reversed);
        const std::string what = std::string(c.what) + ", plane " + std::to_string(axis) +
                                 (reversed ? ", clockwise" : "");
        std::vector<PolygonTriangle> triangles;
        triangulatePolygon(polygon, triangles);
        // A wrong count ends the test here.
        ASSERT_EQ(triangles.size(), polygon.size() - 2) << what;
        const Vec3 normal = newell(polygon);
        const std::vector<Point2> flat = flattened(polygon, normal);
        double covered = 0.0;
        for (const PolygonTriangle& t : triangles) {
          // Checked before the corners are used as indices, and fatal, since the lines below would
          // read past the end of the polygon.
          ASSERT_TRUE(t[0] < polygon.size() && t[1] < polygon.size() && t[2] < polygon.size());
          const Vec3 facing = cross(polygon[t[1]] - polygon[t[0]], polygon[t[2]] - polygon[t[0]]);
          // Strictly greater, so a triangle without area fails as well, such as one made of three
          // points along an edge.
          EXPECT_GT(dot(facing, normal), 0.0f) << what << ": a triangle faces away";
          const Point2 a = flat[t[0]];
          const Point2 b = flat[t[1]];
          const Point2 d = flat[t[2]];
          covered += std::fabs(cross2(a, b, d));
          EXPECT_TRUE(inside(flat, {(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3}))
              << what << ": a triangle outside";
          for (std::size_t e = 0; e < flat.size(); ++e) {
            const Point2 p = flat[e];
            const Point2 q = flat[(e + 1) % flat.size()];
            EXPECT_FALSE(crossProperly(a, b, p, q) || crossProperly(b, d, p, q) ||
                         crossProperly(d, a, p, q))
                << what << ": a triangle crosses the outline";
          }
        }
        // Absolute areas are summed: an overlap makes the sum too large and a gap too small,
        // neither hidden by the other checks.
        EXPECT_NEAR(covered, std::fabs(twiceArea(flat)), 1e-5 * std::fabs(twiceArea(flat))) << what;
      }
    }
  }
}

TEST(PolygonTriangulation, AQuadIsSplitAlongItsShorterDiagonalUnlessThatOneIsOutside) {
  // Squared lengths of the diagonals 0-2 and 1-3: 5 and 17, 10 and 5, 2 and 2, and for the dart 1
  // and 7.84. The tie goes to 1-3.
  const struct {
    const char* what;
    std::vector<Vec3> quad;
    std::vector<PolygonTriangle> triangles;
  } cases[] = {
      {"0-2 shorter", {{0, 0, 0}, {3, 0, 0}, {2, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
      {"1-3 shorter", {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {0, 1, 0}}, {{0, 1, 3}, {1, 2, 3}}},
      {"a square: both as long",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {{0, 1, 3}, {1, 2, 3}}},
      {"dart, 0-2 shorter but outside",
       {{0, 0, 0}, {3, 0.5f, 0}, {0, 1, 0}, {0.2f, 0.5f, 0}},
       {{0, 1, 3}, {1, 2, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<PolygonTriangle> triangles;
    triangulatePolygon(c.quad, triangles);
    // The comparison is exact, in the order of the triangles and of the corners within each.
    EXPECT_EQ(triangles, c.triangles) << c.what;
  }
}

TEST(PolygonTriangulation, AnOutlineWithNoInsideIsAFan) {
  // All the outlines below have five corners, so one fan of 5 - 2 = 3 triangles serves them all,
  // even where its triangles have no area.
  const std::vector<PolygonTriangle> fan{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  const struct {
    const char* what;
    std::vector<Vec3> polygon;
  } cases[] = {
      {"crossing itself", {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {-1, 1, 0}}},
      {"along a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
      {"one point", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<PolygonTriangle> triangles;
    triangulatePolygon(c.polygon, triangles);
    EXPECT_EQ(triangles, fan) << c.what;
  }
}

}  // namespace
}  // namespace nqp::testing
