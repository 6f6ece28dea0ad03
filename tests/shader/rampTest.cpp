// The ramp color at S, seen through rampOnly: the brackets the scan finds,
// the ramp's extension beyond its outer keys, and the five blend curves.
// Each curve is pinned by exact values worked out apart from the code; each
// bracket case states the brackets (position and color) the shader must
// find, and the ramp must give what those two keys give alone.
#include <algorithm>
#include <climits>
#include <vector>

#include "tests/shader/shading.h"

namespace {

using scripted::Fn;
using scripted::Key;

struct Rgb {
  float r, g, b;
};

constexpr Rgb kRed{1, 0, 0}, kBlue{0, 0, 1}, kGreen{0, 1, 0}, kBlack{0, 0, 0}, kWhite{1, 1, 1};
// Colors whose blends round, so that a blend by other float steps shows.
constexpr Rgb kOchre{0.7f, 0.35f, 0.1f}, kTeal{0.15f, 0.9f, 0.45f}, kPlum{0.55f, 0.2f, 0.65f};

Key keyOf(float position, Rgb c) { return key(position, c.r, c.g, c.b); }

struct Bracket {
  float position;
  Rgb color;
};

enum Curve : miInteger { kNone = 0, kLinear = 1, kSmooth = 2, kSmoother = 3, kQuadratic = 4 };
constexpr Curve kCurves[] = {kNone, kLinear, kSmooth, kSmoother, kQuadratic};

miColor shadeRamp(const std::vector<Key>& keys, float s, miInteger interpolation,
                  miInteger keyIndex = 0) {
  scripted::ParamBlock block(keys, keyIndex);
  block.params()->interpolation = interpolation;
  block.params()->rampOnly = 1;
  scripted::RenderState state;
  scripted::Script script;
  lookAt(script, s);
  miColor result{};
  scripted::run(script, &result, state, block);
  return result;
}

struct BracketCase {
  const char* name;
  std::vector<Key> keys;
  float s;
  Bracket lower, upper;
};

const Key kA = keyOf(0.2f, kRed);
const Key kB = keyOf(0.8f, kBlue);

// The curves' values, with black at 0 and white at 1 (where the blend is the
// curve's weight itself), between keys at 0.125 and 0.625, and between colors
// whose blends round, where the written float steps, (upper - lower) * w +
// lower, give these bits and lower * (1 - w) + upper * w would not. Every
// value was worked out by hand or in float apart from the code.
TEST(Ramp, EachCurveGivesItsExactValues) {
  struct Exact {
    Curve curve;
    Key lower, upper;
    float s;
    Rgb expected;
  };
  const Key black0 = keyOf(0, kBlack);
  const Key white1 = keyOf(1, kWhite);
  const Key black125 = keyOf(0.125f, kBlack);
  const Key white625 = keyOf(0.625f, kWhite);
  const Key teal0 = keyOf(0, kTeal);
  const Key ochre1 = keyOf(1, kOchre);
  auto grey = [](float v) { return Rgb{v, v, v}; };
  const Exact table[] = {
      {kNone, black0, white1, 0.25f, grey(1)},
      {kLinear, black0, white1, 0.25f, grey(0.25f)},
      {kSmooth, black0, white1, 0.25f, grey(0.15625f)},
      {kSmoother, black0, white1, 0.25f, grey(0.103515625f)},
      {kQuadratic, black0, white1, 0.25f, grey(0.0625f)},
      {kNone, black0, white1, 0.75f, grey(1)},
      {kLinear, black0, white1, 0.75f, grey(0.75f)},
      {kSmooth, black0, white1, 0.75f, grey(0.84375f)},
      {kSmoother, black0, white1, 0.75f, grey(0.896484375f)},
      {kQuadratic, black0, white1, 0.75f, grey(0.5625f)},
      {kNone, black125, white625, 0.25f, grey(1)},
      {kLinear, black125, white625, 0.25f, grey(0.25f)},
      {kSmooth, black125, white625, 0.25f, grey(0.15625f)},
      {kSmoother, black125, white625, 0.25f, grey(0.103515625f)},
      {kQuadratic, black125, white625, 0.25f, grey(0.0625f)},
      {kNone, teal0, ochre1, 0.25f, kOchre},
      {kLinear, teal0, ochre1, 0.25f, {0.287499994f, 0.762499988f, 0.362499982f}},
      {kSmooth, teal0, ochre1, 0.25f, {0.235937506f, 0.814062476f, 0.395312488f}},
      {kSmoother, teal0, ochre1, 0.25f, {0.206933588f, 0.843066394f, 0.413769513f}},
      {kQuadratic, teal0, ochre1, 0.25f, {0.184375003f, 0.865624964f, 0.428124994f}},
  };
  for (const Exact& e : table) {
    EXPECT_TRUE(sameBits(shadeRamp({e.lower, e.upper}, e.s, e.curve),
                         rampOnlyResult(e.expected.r, e.expected.g, e.expected.b)))
        << "curve " << e.curve << " between " << e.lower.position << " and " << e.upper.position
        << " at " << e.s;
  }
}

// For every curve, and with the keys at index 0 and further on in the block.
TEST(Ramp, FindsTheBracketsAndBlendsWithEveryCurve) {
  const BracketCase cases[] = {
      {"between A and B", {kA, kB}, 0.5f, {0.2f, kRed}, {0.8f, kBlue}},
      {"between B and A", {kB, kA}, 0.5f, {0.2f, kRed}, {0.8f, kBlue}},
      {"above the highest key", {kA, kB}, 0.9f, {0.8f, kBlue}, {1.0f, kBlue}},
      {"above the highest key, reversed", {kB, kA}, 0.9f, {0.8f, kBlue}, {1.0f, kBlue}},
      {"below the lowest key", {kA, kB}, 0.1f, {0.0f, kRed}, {0.2f, kRed}},
      {"below the lowest key, reversed", {kB, kA}, 0.1f, {0.0f, kRed}, {0.2f, kRed}},
      {"on A", {kA, kB}, 0.2f, {0.2f, kRed}, {0.2f, kRed}},
      {"on B", {kA, kB}, 0.8f, {0.8f, kBlue}, {0.8f, kBlue}},
      {"on B, reversed", {kB, kA}, 0.8f, {0.8f, kBlue}, {0.8f, kBlue}},
      {"unsorted keys, nearest on each side",
       {keyOf(0.9f, kWhite), keyOf(0.1f, kBlack), keyOf(0.6f, kTeal), keyOf(0.4f, kOchre),
        keyOf(0.7f, kRed)},
       0.5f,
       {0.4f, kOchre},
       {0.6f, kTeal}},
      {"unsorted keys, near the top",
       {keyOf(0.9f, kPlum), keyOf(0.1f, kBlack), keyOf(0.6f, kTeal), keyOf(0.4f, kOchre)},
       0.7f,
       {0.6f, kTeal},
       {0.9f, kPlum}},
      {"a key on S and one below",
       {keyOf(0.2f, kOchre), keyOf(0.5f, kTeal)},
       0.5f,
       {0.5f, kTeal},
       {0.5f, kTeal}},
      {"a key on S and one above",
       {keyOf(0.8f, kOchre), keyOf(0.5f, kTeal)},
       0.5f,
       {0.5f, kTeal},
       {0.5f, kTeal}},
      {"one key, below it", {keyOf(0.5f, kGreen)}, 0.2f, {0.0f, kGreen}, {0.5f, kGreen}},
      {"one key, on it", {keyOf(0.5f, kGreen)}, 0.5f, {0.5f, kGreen}, {0.5f, kGreen}},
      {"one key, above it", {keyOf(0.5f, kGreen)}, 0.9f, {0.5f, kGreen}, {1.0f, kGreen}},
      {"black at 0, white at 1, at 0",
       {keyOf(0, kBlack), keyOf(1, kWhite)},
       0.0f,
       {0.0f, kBlack},
       {0.0f, kBlack}},
      {"black at 0, white at 1, at 0.3",
       {keyOf(0, kBlack), keyOf(1, kWhite)},
       0.3f,
       {0.0f, kBlack},
       {1.0f, kWhite}},
      {"black at 0, white at 1, at 1",
       {keyOf(0, kBlack), keyOf(1, kWhite)},
       1.0f,
       {1.0f, kWhite},
       {1.0f, kWhite}},
      // Ties: the last key at a bracket's position colors it; the first of
      // the keys at the highest (lowest) position is the highest (lowest) key.
      {"two keys at S",
       {keyOf(0.5f, kRed), keyOf(0.5f, kBlue)},
       0.5f,
       {0.5f, kBlue},
       {0.5f, kBlue}},
      {"two keys at 0.5, S below",
       {keyOf(0.5f, kRed), keyOf(0.5f, kBlue)},
       0.3f,
       {0.0f, kRed},
       {0.5f, kBlue}},
      {"two keys at 0.5, S above",
       {keyOf(0.5f, kRed), keyOf(0.5f, kBlue)},
       0.7f,
       {0.5f, kBlue},
       {1.0f, kRed}},
      // Brackets that no key colors are black.
      {"every key at 0, S above", {keyOf(0.0f, kRed)}, 0.5f, {0.0f, kRed}, {1.0f, kBlack}},
      {"every key at 1, S below", {keyOf(1.0f, kBlue)}, 0.5f, {0.0f, kBlack}, {1.0f, kBlue}},
      {"only a key above 1", {keyOf(1.5f, kRed)}, 0.5f, {0.0f, kBlack}, {1.0f, kBlack}},
      {"only a key below 0", {keyOf(-0.5f, kRed)}, 0.5f, {0.0f, kBlack}, {1.0f, kBlack}},
      {"keys outside 0..1 on both sides",
       {keyOf(-0.5f, kRed), keyOf(1.5f, kBlue)},
       0.5f,
       {0.0f, kBlack},
       {1.0f, kBlack}},
  };
  for (const BracketCase& c : cases) {
    const std::vector<Key> brackets = {keyOf(c.lower.position, c.lower.color),
                                       keyOf(c.upper.position, c.upper.color)};
    for (Curve curve : kCurves) {
      const miColor expected = shadeRamp(brackets, c.s, curve);
      for (miInteger keyIndex : {0, 3}) {
        EXPECT_TRUE(sameBits(shadeRamp(c.keys, c.s, curve, keyIndex), expected))
            << c.name << ", curve " << curve << ", keys from index " << keyIndex;
      }
    }
  }
}

// The figures the curves give between A and B, as a check on the blend above.
TEST(Ramp, CurvesBetweenAAndBGiveTheExpectedFigures) {
  struct Figure {
    Curve curve;
    Rgb rgb;
  };
  const Figure figures[] = {{kNone, {0, 0, 1}},
                            {kLinear, {0.5f, 0, 0.5f}},
                            {kSmooth, {0.5f, 0, 0.5f}},
                            {kSmoother, {0.5f, 0, 0.5f}},
                            {kQuadratic, {0.75f, 0, 0.25f}}};
  for (const Figure& f : figures) {
    const miColor c = shadeRamp({kA, kB}, 0.5f, f.curve);
    EXPECT_NEAR(c.r, f.rgb.r, 1e-6f) << f.curve;
    EXPECT_TRUE(sameBits(c.g, 0.0f)) << f.curve;
    EXPECT_NEAR(c.b, f.rgb.b, 1e-6f) << f.curve;
  }
  // The two keys at 0.5: (0.4, 0, 0.6) on either side of them.
  for (float s : {0.3f, 0.7f}) {
    const miColor c = shadeRamp({keyOf(0.5f, kRed), keyOf(0.5f, kBlue)}, s, kLinear);
    EXPECT_NEAR(c.r, 0.4f, 1e-6f) << s;
    EXPECT_NEAR(c.b, 0.6f, 1e-6f) << s;
  }
}

TEST(Ramp, InterpolationOutsideZeroToFourBlendsAsLinear) {
  const std::vector<Key> keys = {kA, kB};
  for (float s : {0.3f, 0.5f, 0.9f}) {
    const miColor linear = shadeRamp(keys, s, kLinear);
    for (miInteger interpolation : {5, 6, -1, 100, INT_MIN, INT_MAX}) {
      EXPECT_TRUE(sameBits(shadeRamp(keys, s, interpolation), linear))
          << "interpolation " << interpolation << " at " << s;
    }
  }
}

// No keys, whether n_ramp is 0 or negative: black, so nothing is reflected
// and no ray is traced, and no key is read.
TEST(Ramp, WithoutKeysReflectsNothing) {
  for (miInteger count : {0, -1, INT_MIN}) {
    AttachedRamp shading{scripted::ParamBlock({kA, kB})};
    scripted::ParamBlock& block = shading.block;
    block.params()->n_ramp = count;
    block.params()->rampOnly = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      block.attach(&block.key(k)->position, 0.5f);
      block.attach(&block.key(k)->color, miColor{1, 1, 1, 1});
    }
    shading.script.traced = {{1, 1, 1, 1}};
    miColor result = untouchedPattern();

    EXPECT_EQ(shading.run(&result), 1);
    EXPECT_TRUE(sameBits(result, miColor{0, 0, 0, 0})) << count;
    EXPECT_EQ(shading.script.count(Fn::phen_eval), 0u) << count;
    EXPECT_EQ(shading.script.count(Fn::trace_reflection), 0u) << count;
  }
}

// Keys are read in array order from index i_ramp, and only the n_ramp of them.
TEST(Ramp, ReadsTheKeysFromTheKeyIndexInOrder) {
  for (miInteger keyIndex : {0, 1, 5}) {
    AttachedRamp shading{scripted::ParamBlock({kB, kA, keyOf(0.6f, kGreen)}, keyIndex)};
    scripted::ParamBlock& block = shading.block;
    block.params()->rampOnly = 1;
    for (std::size_t k = 0; k < 3; ++k) {
      block.attach(&block.key(k)->position, block.key(k)->position);
      block.attach(&block.key(k)->color, block.key(k)->color);
    }
    miColor result{};
    shading.run(&result);

    const std::vector<scripted::Call> reads = shading.script.callsTo(Fn::phen_eval);
    ASSERT_EQ(reads.size(), 6u) << keyIndex;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(reads[2 * k].parameter, &block.key(k)->position) << keyIndex << ", key " << k;
      EXPECT_EQ(reads[2 * k + 1].parameter, &block.key(k)->color) << keyIndex << ", key " << k;
    }
    // What the same keys give read from the block.
    EXPECT_TRUE(sameBits(result, shadeRamp({kB, kA, keyOf(0.6f, kGreen)}, 0.5f, kLinear)))
        << keyIndex;
  }
}

}  // namespace
