// Reflection directions: the mirror direction, and glossy draws that stay
// above the surface, never turn NaN and vary from draw to draw; and what the
// renderer functions hand out stays above the geometric surface where the
// shading normal leans away from it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "preview/renderer/renderState.h"
#include "preview/stage/reflectionDirections.h"
#include "preview/stage/sampler.h"

namespace nqp {
namespace {

// The first three tests call the direction functions directly with hand-made vectors and random
// numbers, and pass one normal as both the shading and the geometric one, so the lobe and the
// mirror are checked with no lean between them. The last test lets the two normals differ: it
// intersects a flat mesh whose vertex normals are tilted, turns the hit into a shader state, and
// asks the mi_ functions for directions as a shader would. Samplers start from fixed numbers,
// which keeps a failure repeatable.
TEST(ReflectionDirections, MirrorTurnsTheNormalComponentAround) {
  const struct {
    Vec3 incoming, normal, expected;
  } cases[] = {
      {{0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {{0.6f, -0.8f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.6f, 0.8f, 0.0f}},
      {{0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
      {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},  // grazing
  };
  for (const auto& c : cases) {
    // The second row by hand: the normal component is -0.8, and taking it away twice turns (0.6,
    // -0.8, 0) into (0.6, 0.8, 0).
    const Vec3 d = mirrorDirection(c.incoming, c.normal, c.normal);
    EXPECT_FLOAT_EQ(d.x, c.expected.x);
    EXPECT_FLOAT_EQ(d.y, c.expected.y);
    EXPECT_FLOAT_EQ(d.z, c.expected.z);
  }
}

TEST(ReflectionDirections, GlossyDrawsStayAboveTheSurfaceAndAreNeverNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 normal = normalize(Vec3{0.3f, 1.0f, -0.2f});
  // The odd exponents are there for the arithmetic: textbook Phong sampling raises a random number
  // to 1 / (n + 1), which for n = -50 is a negative power, infinite at 0, and for NaN is NaN.
  const struct {
    Vec3 incoming;
    float shininess;
  } cases[] = {
      {normalize(Vec3{0.0f, -1.0f, -1.0f}), 70.0f},
      {normalize(Vec3{1.0f, -0.05f, 0.0f}), 70.0f},  // nearly grazing: the lobe dips below
      {normalize(Vec3{1.0f, -0.05f, 0.0f}), 1.0f},
      {normalize(Vec3{0.0f, -1.0f, 0.0f}), 0.0f},
      {normalize(Vec3{0.0f, -1.0f, 0.0f}), -50.0f},
      {normalize(Vec3{0.0f, -1.0f, 0.0f}), nan},
      {normalize(Vec3{0.2f, -1.0f, 0.0f}), 1e30f},
      {normalize(Vec3{0.2f, -1.0f, 0.0f}), inf},
  };
  for (const auto& c : cases) {
    Sampler sampler(3, 4, 5);
    for (int draw = 0; draw < 256; ++draw) {
      // The first draw forces u1 to exactly 0, an end of the range that random numbers would
      // hardly ever hit.
      const float u1 = draw == 0 ? 0.0f : sampler.nextFloat();
      const float u2 = sampler.nextFloat();
      const Vec3 d = glossyDirection(c.incoming, normal, normal, c.shininess, u1, u2);
      ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z))
          << c.shininess << " draw " << draw;
      ASSERT_GE(dot(d, normal), 0.0f) << c.shininess << " draw " << draw;
      ASSERT_NEAR(length(d), 1.0f, 1e-5f) << c.shininess << " draw " << draw;
    }
  }
}

TEST(ReflectionDirections, GlossyLobeNarrowsWithShininess) {
  const Vec3 normal{0.0f, 1.0f, 0.0f};
  // Head on, the lobe lies wholly above the surface.
  const Vec3 incoming{0.0f, -1.0f, 0.0f};
  const Vec3 mirror = mirrorDirection(incoming, normal, normal);
  // The mean cosine to the mirror direction of a Phong lobe is (n + 1) / (n + 2).
  const struct {
    float shininess;
    // For n = 1 the mean is the integral of c^2 over that of c for c from 0 to 1, (1/3) / (1/2) =
    // 2/3.
    float meanCosine;
  } lobes[] = {{1.0f, 2.0f / 3.0f}, {10.0f, 11.0f / 12.0f}, {100.0f, 101.0f / 102.0f}};
  for (const auto& lobe : lobes) {
    Sampler sampler(1, 2, 3);
    double sum = 0.0;
    Vec3 first{};
    bool varies = false;
    constexpr int kDraws = 4096;
    for (int draw = 0; draw < kDraws; ++draw) {
      const float u1 = sampler.nextFloat();
      const float u2 = sampler.nextFloat();
      const Vec3 d = glossyDirection(incoming, normal, normal, lobe.shininess, u1, u2);
      sum += dot(d, mirror);
      // This has to come before the comparison below: against the zero vector the cosine would be
      // 0, and varies would turn true on the first draw.
      if (draw == 0) first = d;
      varies = varies || dot(d, first) < 0.99999f;
    }
    EXPECT_TRUE(varies) << lobe.shininess;
    EXPECT_NEAR(sum / kDraws, lobe.meanCosine, 0.01) << lobe.shininess;
  }
}

// Tilts straight up by the given angle; towards must be a horizontal unit vector for the angle to
// hold. 60 degrees ahead gives about (0.87, 0.5, 0).
Vec3 leaning(float degrees, Vec3 towards) {
  const float radians = degrees * 3.14159265f / 180.0f;
  return normalize(Vec3{0.0f, std::cos(radians), 0.0f} + towards * std::sin(radians));
}

TEST(ReflectionDirections, RendererFunctionsKeepRaysAboveTheGeometricSurface) {
  // The plane y = 0, all of whose vertex normals lean the same way, as an
  // interpolated normal does near a hard edge averaged away.
  const Vec3 up{0.0f, 1.0f, 0.0f};
  const Vec3 ahead{1.0f, 0.0f, 0.0f};
  const Vec3 aside{0.0f, 0.0f, 1.0f};
  // A plain mirror about the shading normal would fail here: in the first row the ray descends at
  // 11.3 degrees and the normal leans 8.3, so it would leave 5.3 degrees below the plane. In the
  // second the normal faces away from the ray. Leaning back, the mirror direction is 30 degrees
  // above the plane, but a wide lobe around it reaches below.
  const struct {
    const char* what;
    Vec3 incoming, shadingNormal;
  } cases[] = {
      {"leaning ahead, still facing the ray", normalize(Vec3{1.0f, -0.2f, 0.0f}),
       leaning(8.3f, ahead)},
      {"leaning ahead past the ray", normalize(Vec3{1.0f, -0.2f, 0.0f}), leaning(60.0f, ahead)},
      {"leaning back, head on", normalize(Vec3{0.0f, -1.0f, 0.0f}), leaning(30.0f, -ahead)},
      {"leaning aside, grazing", normalize(Vec3{1.0f, -0.05f, 0.0f}), leaning(45.0f, aside)},
      {"not leaning, grazing", normalize(Vec3{1.0f, -0.01f, 0.0f}), up},
  };
  for (const auto& c : cases) {
    Mesh plane;
    plane.positions = {
        {-10.0f, 0.0f, -10.0f}, {-10.0f, 0.0f, 10.0f}, {10.0f, 0.0f, 10.0f}, {10.0f, 0.0f, -10.0f}};
    plane.normals.assign(4, c.shadingNormal);
    plane.indices = {0, 1, 2, 0, 2, 3};
    std::vector<StageObject> objects;
    objects.push_back({std::make_shared<const Mesh>(plane), false});
    const Stage stage(std::move(objects));
    const RenderContext context{&stage};
    Hit hit;
    // Starting two units back along the ray puts the hit at the origin, on the diagonal both
    // triangles share; all corners have the same normal, so either triangle gives the same shading
    // normal.
    ASSERT_TRUE(stage.intersect(c.incoming * -2.0f, c.incoming, 0.0f, &hit)) << c.what;
    Sampler sampler(5, 6, 7);
    ShadingStats stats;
    const PathContext path{context, sampler, stats, 1};
    PreviewState state = hitState(path, hit, c.incoming, miRAY_REFLECT);
    miVector d;
    mi_reflection_dir(&d, &state.mi);
    EXPECT_GE(dot(fromMi(d), up), 0.0f) << c.what << ", mirror";
    EXPECT_NEAR(length(fromMi(d)), 1.0f, 1e-5f) << c.what << ", mirror";
    for (float shininess : {0.0f, 10.0f, 200.0f}) {
      for (int draw = 0; draw < 64; ++draw) {
        // No random numbers are passed in, unlike glossyDirection, so repeated calls on one state
        // are what samples the lobe.
        mi_reflection_dir_glossy(&d, &state.mi, shininess);
        ASSERT_GE(dot(fromMi(d), up), 0.0f) << c.what << ", shininess " << shininess;
        ASSERT_NEAR(length(fromMi(d)), 1.0f, 1e-5f) << c.what << ", shininess " << shininess;
      }
    }
  }
}

}  // namespace
}  // namespace nqp
