// What unusual values give: NaN, infinite and huge geometry, NaN and infinite
// colors, keys outside [0, 1], negative samples, roughness above 1 or NaN,
// interpolation out of range. Each row is one line of the table
// in docs/parameters.md.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "tests/support/scriptedHost.h"

namespace {

// Runs the shader once for each row of a table, on the scripted host, and compares the color, the
// number of traced rays and the shininess of glossy rays with what the row lists. A row starts
// from a fresh set of default inputs and changes only what it is about, so rows don't depend on
// each other or on their order. The test copies the inputs into a parameter block and a script,
// then makes the call. Colors are compared bit for bit except for NaNs, so expected values must be
// computed with the shader's own order of operations.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Finite as a float, but its square, 2^128, is just past the float range and overflows to
// infinity.
constexpr float k2To64 = 18446744073709551616.0f;

// A ramp from A = (0.25, 0.5, 0.75) at 0 to white at 1, linear, rampOnly, on
// a surface that faces the camera (S = 1): the result is white unless a row
// changes something. Where the facing ratio falls to 0 the result is A with
// its brightness 0.5 as alpha.
struct Inputs {
  std::vector<scripted::Key> keys{{0.0f, {0.25f, 0.5f, 0.75f, 1.0f}},
                                  {1.0f, {1.0f, 1.0f, 1.0f, 1.0f}}};
  miInteger interpolation = 1;
  miBoolean rampOnly = 1;
  miScalar roughness = 0.0f;
  // Has no effect while roughness is 0: the rows for traced colors leave it at 4 and expect one
  // ray.
  miInteger samples = 4;
  miVector point{0.0f, 0.0f, -2.0f};  // camera space, 2 in front of the camera
  miVector normal{0.0f, 0.0f, 1.0f};
  // The alphas differ from the channels and from each other, so a result shows which ray its alpha
  // came from.
  std::vector<miColor> traced{{0.5f, 0.5f, 0.5f, 0.25f}, {1.0f, 1.0f, 1.0f, 0.75f}};
  // Empty unless a row sets it.
  std::function<miBoolean(unsigned, miUint*)> sampler;
};

struct Expected {
  // Not explicit, so that a row can write just {kAtZero}; the defaults then mean that no ray is
  // traced and no glossy direction is asked for.
  Expected(miColor c, unsigned r = 0, std::optional<float> s = {})
      : color(c), rays(r), shininess(s) {}
  miColor color;
  unsigned rays;                   // traced
  std::optional<float> shininess;  // of every glossy ray
};

struct BadValue {
  const char* input;
  std::function<void(Inputs&)> set;
  Expected expected;
};

constexpr miColor kAtZero{0.25f, 0.5f, 0.75f, 0.5f};
constexpr miColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr miColor kNothing{0.0f, 0.0f, 0.0f, 0.0f};

// The facing ratio of the normal (0, 3, 4) seen from straight ahead, as the
// shader forms it: the normal scaled by 1 / 5.
const float kTiltedS = 4.0f * (1.0f / 5.0f);
// The subtraction comes first, then the product, then the sum; another order could round
// differently and fail the bit comparison. From 0.25 to 1 at S = 0.8 this gives about 0.75 * 0.8 +
// 0.25 = 0.85.
float linearChannel(float lower, float upper) { return (upper - lower) * kTiltedS + lower; }

const BadValue kBadValues[] = {
    {"intersection point NaN",
     [](Inputs& in) {
       in.point = {kNaN, 0.0f, -2.0f};
     },
     {kAtZero}},
    {"intersection point infinite",
     [](Inputs& in) {
       in.point = {0.0f, 0.0f, -kInf};
     },
     {kAtZero}},
    {"intersection point 2^64 from the camera",
     [](Inputs& in) {
       in.point = {0.0f, 0.0f, -k2To64};
     },
     {kAtZero}},
    {"intersection point at the camera",
     [](Inputs& in) {
       // The view direction has length 0 here, so there is nothing to normalize.
       in.point = {0.0f, 0.0f, 0.0f};
     },
     {kAtZero}},
    {"shading normal NaN",
     [](Inputs& in) {
       in.normal = {0.0f, kNaN, 1.0f};
     },
     {kAtZero}},
    {"shading normal infinite",
     [](Inputs& in) {
       in.normal = {0.0f, 0.0f, kInf};
     },
     {kAtZero}},
    {"shading normal of length 0",
     [](Inputs& in) {
       in.normal = {0.0f, 0.0f, 0.0f};
     },
     {kAtZero}},
    {"shading normal of length 2^64",
     [](Inputs& in) {
       in.normal = {0.0f, 0.0f, k2To64};
     },
     {kAtZero}},
    {"key color NaN", [](Inputs& in) { in.keys[1].color.r = kNaN; }, {{kNaN, 1.0f, 1.0f, kNaN}}},
    {"key color infinite, S on that key",
     [](Inputs& in) { in.keys[1].color.r = kInf; },
     {{kNaN, 1.0f, 1.0f, kNaN}}},
    {"key color infinite, S between keys",
     [](Inputs& in) {
       // Between the keys, red is (inf - 0.25) * 0.8 + 0.25, still infinite. The brightness is
       // then infinite too and is clamped to an alpha of 1, whereas the NaN brightness of the rows
       // above is not clamped.
       in.keys[1].color.r = kInf;
       in.normal = {0.0f, 3.0f, 4.0f};
     },
     {{kInf, linearChannel(0.5f, 1.0f), linearChannel(0.75f, 1.0f), 1.0f}}},
    {"traced color NaN",
     [](Inputs& in) {
       in.rampOnly = 0;
       in.traced = {{kNaN, 0.5f, 0.5f, 1.0f}};
     },
     {{kNaN, 0.5f, 0.5f, 1.0f}, 1}},
    {"traced color infinite",
     [](Inputs& in) {
       in.rampOnly = 0;
       // The traced alpha comes back as it is, infinite, without the clamp that a ramp color's
       // brightness gets.
       in.traced = {{kInf, 0.5f, 0.5f, kInf}};
     },
     {{kInf, 0.5f, 0.5f, kInf}, 1}},
    {"keys only outside [0, 1]",
     [](Inputs& in) {
       // Tracing is switched on so that the expected count of 0 rays shows that an empty ramp
       // result also skips the reflection.
       in.rampOnly = 0;
       in.keys[0].position = -0.5f;
       in.keys[1].position = 1.5f;
     },
     {kNothing}},
    {"a key below 0, S below the lowest key in [0, 1]",
     [](Inputs& in) {
       // The key at -0.5 does not serve as a lower neighbor, which leaves the key at 1 as the
       // lowest.
       in.keys[0].position = -0.5f;
       in.normal = {0.0f, 0.0f, -1.0f};
     },
     {kNothing}},
    {"a key at a NaN position",
     [](Inputs& in) {
       // Red 100 would show in the result if this key took part in the blend.
       in.keys.push_back({kNaN, {100.0f, 0.0f, 0.0f, 1.0f}});
     },
     {kWhite}},
    {"interpolation 5",
     [](Inputs& in) {
       // Expected to blend like interpolation 1: about (0.85, 0.9, 0.95), with their mean 0.9 as
       // alpha.
       in.interpolation = 5;
       in.normal = {0.0f, 3.0f, 4.0f};
     },
     {{linearChannel(0.25f, 1.0f), linearChannel(0.5f, 1.0f), linearChannel(0.75f, 1.0f),
       ((linearChannel(0.25f, 1.0f) + linearChannel(0.5f, 1.0f)) + linearChannel(0.75f, 1.0f)) /
           3.0f}}},
    {"interpolation -1",
     [](Inputs& in) {
       in.interpolation = -1;
       in.normal = {0.0f, 3.0f, 4.0f};
     },
     {{linearChannel(0.25f, 1.0f), linearChannel(0.5f, 1.0f), linearChannel(0.75f, 1.0f),
       ((linearChannel(0.25f, 1.0f) + linearChannel(0.5f, 1.0f)) + linearChannel(0.75f, 1.0f)) /
           3.0f}}},
    {"samples -1 (4294967295), the sampler granting 2",
     [](Inputs& in) {
       in.rampOnly = 0;
       in.roughness = 0.5f;
       // The sum of the two rays, 0.5 + 1 = 1.5, is divided by the count asked for, not the two
       // granted; 4294967295 rounds to 4294967296 as a float. The alpha 0.75 is the second ray's,
       // undivided.
       in.samples = -1;
       in.sampler = scripted::grantFirst(2);
     },
     {{1.5f / 4294967296.0f, 1.5f / 4294967296.0f, 1.5f / 4294967296.0f, 0.75f}, 2, 50.0f}},
    {"samples 0, glossy",
     [](Inputs& in) {
       in.rampOnly = 0;
       in.roughness = 0.5f;
       // The result is zero, not the NaN that dividing by a count of 0 would give.
       in.samples = 0;
     },
     {kNothing}},
    {"roughness 1.5",
     [](Inputs& in) {
       in.rampOnly = 0;
       // The listed shininess fits 100 * (1 - roughness): 0.5 gives 50, and 1.5 gives -50. The
       // color is the mean of the two rays, (0.5 + 1) / 2 = 0.75.
       in.roughness = 1.5f;
       in.samples = 2;
     },
     {{0.75f, 0.75f, 0.75f, 0.75f}, 2, -50.0f}},
    {"roughness NaN",
     [](Inputs& in) {
       in.rampOnly = 0;
       in.roughness = kNaN;
       in.samples = 2;
     },
     {{0.75f, 0.75f, 0.75f, 0.75f}, 2, kNaN}},
    {"roughness infinite",
     [](Inputs& in) {
       in.rampOnly = 0;
       in.roughness = kInf;
       in.samples = 2;
     },
     {{0.75f, 0.75f, 0.75f, 0.75f}, 2, -kInf}},
    {"roughness -infinite",
     [](Inputs& in) {
       in.rampOnly = 0;
       // Handled like roughness 0: one ray, with the first traced color unchanged, and no glossy
       // direction, so no shininess is listed.
       in.roughness = -kInf;
     },
     {{0.5f, 0.5f, 0.5f, 0.25f}, 1}},
};

// Equal bits, or both NaN: a NaN's sign and payload depend on the operation
// that made it, not on anything the shader chooses.
bool same(float a, float b) {
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared.
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(BadValues, GiveTheListedResults) {
  for (const BadValue& row : kBadValues) {
    Inputs in;
    row.set(in);
    // Built only after the row has changed the inputs, since a row may move, recolor or add keys.
    scripted::ParamBlock block(in.keys);
    nq_rampReflection_params* params = block.params();
    params->interpolation = in.interpolation;
    params->rampOnly = in.rampOnly;
    params->roughness = in.roughness;
    params->samples = in.samples;
    scripted::Script script;
    script.cameraPoint = in.point;
    script.cameraNormal = in.normal;
    script.traced = in.traced;
    script.sampler = in.sampler;
    scripted::RenderState state;
    // No row expects -7, so a channel the shader leaves unwritten fails the comparison.
    miColor result{-7.0f, -7.0f, -7.0f, -7.0f};

    ASSERT_EQ(scripted::run(script, &result, state, block), 1) << row.input;
    const miColor& want = row.expected.color;
    EXPECT_TRUE(same(result.r, want.r) && same(result.g, want.g) && same(result.b, want.b) &&
                same(result.a, want.a))
        << row.input << ": (" << result.r << ", " << result.g << ", " << result.b << ", "
        << result.a << ") instead of (" << want.r << ", " << want.g << ", " << want.b << ", "
        << want.a << ")";
    EXPECT_EQ(script.count(scripted::Fn::trace_reflection), row.expected.rays) << row.input;
    for (const scripted::Call& glossy : script.callsTo(scripted::Fn::reflection_dir_glossy)) {
      // Fails a row that lists no shininess but gets a glossy ray, and stops before the empty
      // optional is read below.
      ASSERT_TRUE(row.expected.shininess) << row.input;
      EXPECT_TRUE(same(glossy.shininess, *row.expected.shininess)) << row.input;
    }
  }
}

}  // namespace
