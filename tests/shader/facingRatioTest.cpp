// The lookup position S, seen through a ramp from black at 0 to white at 1
// with a linear blend, whose color at S is (S, S, S) exactly.
#include <cmath>
#include <limits>

#include "tests/shader/shading.h"

namespace {

using scripted::Fn;

scripted::ParamBlock greyRamp() {
  scripted::ParamBlock block({key(0.0f, 0.0f, 0.0f, 0.0f), key(1.0f, 1.0f, 1.0f, 1.0f)});
  block.params()->interpolation = 1;
  block.params()->rampOnly = 1;
  return block;
}

miColor shadeGrey(miVector cameraPoint, miVector cameraNormal) {
  scripted::ParamBlock block = greyRamp();
  scripted::RenderState state;
  scripted::Script script;
  script.cameraPoint = cameraPoint;
  script.cameraNormal = cameraNormal;
  miColor result{};
  scripted::run(script, &result, state, block);
  return result;
}

// The cosine before clamping, by the steps the shader takes.
float unclampedCosine(miVector p, miVector n) {
  auto unit = [](miVector v) {
    const float length = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    const float r = 1.0f / length;
    return miVector{v.x * r, v.y * r, v.z * r};
  };
  const miVector v = unit({-p.x, -p.y, -p.z});
  const miVector u = unit(n);
  return (v.x * u.x + v.y * u.y) + v.z * u.z;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float k2p64 = std::ldexp(1.0f, 64);
const float k2p63 = std::ldexp(1.0f, 63);

// A surface head-on to the camera, off the axis, where the rounded cosine
// comes out just above 1.
constexpr miVector kOffAxisPoint{-0x1.7ae148p-2f, -0x1.7ae148p-3f, -0x1.7ae148p-4f};
constexpr miVector kOffAxisNormal{0x1.1c28f6p+0f, 0x1.1c28f6p-1f, 0x1.1c28f6p-2f};

TEST(FacingRatio, RoundingAboveOneStillGivesOne) {
  ASSERT_GT(unclampedCosine(kOffAxisPoint, kOffAxisNormal), 1.0f);
  EXPECT_TRUE(sameBits(shadeGrey(kOffAxisPoint, kOffAxisNormal), miColor{1, 1, 1, 1}));
  // Two keys at 1, unblended: at S = 1 the later one is the upper bracket;
  // above 1 the ramp would extend with the first, the highest key.
  scripted::ParamBlock block({key(1.0f, 1, 0, 0), key(1.0f, 0, 0, 1)});
  block.params()->interpolation = 0;
  block.params()->rampOnly = 1;
  scripted::RenderState state;
  scripted::Script script;
  script.cameraPoint = kOffAxisPoint;
  script.cameraNormal = kOffAxisNormal;
  miColor result{};
  scripted::run(script, &result, state, block);
  EXPECT_TRUE(sameBits(result, rampOnlyResult(0, 0, 1)));
}

struct FacingCase {
  const char* name;
  miVector point;
  miVector normal;
  float s;
};

TEST(FacingRatio, LookupPositionForEachGeometry) {
  const float sin60 = std::sqrt(1.0f - 0.25f);
  const FacingCase cases[] = {
      {"head-on", {0, 0, -1}, {0, 0, 1}, 1.0f},
      {"60 degrees", {0, 0, -1}, {sin60, 0, 0.5f}, 0.5f},
      {"60 degrees, other side and far", {0, 0, -1000}, {0, -sin60, 0.5f}, 0.5f},
      {"edge-on", {0, 0, -1}, {1, 0, 0}, 0.0f},
      {"turned away", {0, 0, -1}, {0, 0, -1}, 0.0f},
      {"slightly away", {0, 0, -1}, {1, 0, -0.01f}, 0.0f},
      {"zero-length normal", {0, 0, -1}, {0, 0, 0}, 0.0f},
      {"point at the camera", {0, 0, 0}, {0, 0, 1}, 0.0f},
      {"normal of length 5", {0, 0, -1}, {0, 0, 5}, 1.0f},
      {"normal of length 2^63", {0, 0, -1}, {0, 0, k2p63}, 1.0f},
      {"normal of length 2^64", {0, 0, -1}, {0, 0, k2p64}, 0.0f},
      {"distance 2^63", {0, 0, -k2p63}, {0, 0, 1}, 1.0f},
      {"distance 2^64", {0, 0, -k2p64}, {0, 0, 1}, 0.0f},
      {"NaN point", {0, kNaN, -1}, {0, 0, 1}, 0.0f},
      {"NaN normal", {0, 0, -1}, {kNaN, 0, 1}, 0.0f},
      {"infinite normal", {0, 0, -1}, {0, 0, std::numeric_limits<float>::infinity()}, 0.0f},
  };
  for (const FacingCase& c : cases) {
    EXPECT_TRUE(sameBits(shadeGrey(c.point, c.normal), rampOnlyResult(c.s, c.s, c.s))) << c.name;
  }
}

// Oblique views, where the order of the sums and the reciprocal show in the
// last bit: S is the cosine formed by the same float steps, in the same order.
TEST(FacingRatio, ObliqueViewsGiveTheCosineByTheSteps) {
  const miVector geometries[][2] = {
      {{0x1.5f15f2p-5f, -0x1.99999ap-2f, -0x1p+1f},
       {0x1.99999ap-3f, 0x1.745d18p-5f, 0x1.99999ap-1f}},
      {{0x1.075076p-3f, -0x1.99999ap-2f, -0x1p+1f},
       {0x1.99999ap-3f, 0x1.1745d2p-3f, 0x1.99999ap-1f}},
      {{0x1.075076p-1f, -0x1.99999ap-2f, -0x1p+1f},
       {0x1.99999ap-3f, 0x1.1745d2p-1f, 0x1.99999ap-1f}},
  };
  for (const auto& g : geometries) {
    const float s = unclampedCosine(g[0], g[1]);
    ASSERT_GT(s, 0.0f);
    ASSERT_LT(s, 1.0f);
    EXPECT_TRUE(sameBits(shadeGrey(g[0], g[1]), rampOnlyResult(s, s, s)));
  }
}

TEST(FacingRatio, NonUnitNormalGivesTheSameAsItsUnitVersion) {
  const miVector unit{0.0f, 0.6f, 0.8f};
  const float scales[] = {5.0f, 0.001f, 1e18f};
  for (float k : scales) {
    const miVector scaled{unit.x * k, unit.y * k, unit.z * k};
    const miColor expected = shadeGrey(kCameraPoint, unit);
    EXPECT_NEAR(shadeGrey(kCameraPoint, scaled).r, expected.r, 1e-6f) << k;
  }
}

// The normals the other tests use to set S give it exactly.
TEST(FacingRatio, TestNormalsGiveExactPositions) {
  for (int tenth = 0; tenth <= 10; ++tenth) {
    const float s = static_cast<float>(tenth) / 10.0f;
    EXPECT_TRUE(sameBits(shadeGrey(kCameraPoint, normalAt(s)), rampOnlyResult(s, s, s))) << s;
  }
}

TEST(FacingRatio, AsksForThePointThenTheNormalInCameraSpace) {
  scripted::ParamBlock block = greyRamp();
  scripted::RenderState state(miRAY_EYE, {4.0f, 5.0f, 6.0f}, {0.0f, 1.0f, 0.0f});
  scripted::Script script;
  miColor result{};
  scripted::run(script, &result, state, block);

  ASSERT_EQ(script.calls.size(), 2u);
  const scripted::Call& point = script.calls[0];
  EXPECT_EQ(point.fn, Fn::point_to_camera);
  EXPECT_EQ(point.state, &state.state);
  EXPECT_EQ(point.input, &state.state.point);
  EXPECT_TRUE(sameBits(point.inputValue, miVector{4.0f, 5.0f, 6.0f}));
  const scripted::Call& normal = script.calls[1];
  EXPECT_EQ(normal.fn, Fn::vector_to_camera);
  EXPECT_EQ(normal.state, &state.state);
  EXPECT_EQ(normal.input, &state.state.normal);
  EXPECT_TRUE(sameBits(normal.inputValue, miVector{0.0f, 1.0f, 0.0f}));
  EXPECT_NE(point.output, nullptr);
  EXPECT_NE(normal.output, nullptr);
}

}  // namespace
