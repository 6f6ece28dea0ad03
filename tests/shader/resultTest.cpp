// The result from the ramp color: nothing for a ramp that is nowhere
// positive, the ramp color with its brightness alpha under rampOnly, one
// mirror ray, or glossy rays averaged over the sample count.
#include <climits>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "tests/shader/shading.h"

namespace {

using scripted::Fn;

// One shader call under test. The constant ramp makes the ramp color independent of the surface's
// facing ratio, so a test sets only the color, parameters and script. Those must be set before
// run(); the calls recorded in the script are read afterwards.
struct Shading {
  explicit Shading(float r, float g, float b) : block(constantRamp(r, g, b)) {}

  miColor run() {
    // Starting from the pattern makes a channel that the shader leaves unwritten fail the bit
    // comparison.
    miColor result = untouchedPattern();
    EXPECT_EQ(scripted::run(script, &result, state, block), 1);
    return result;
  }
  nq_rampReflection_params& params() { return *block.params(); }

  scripted::ParamBlock block;
  scripted::RenderState state;
  scripted::Script script;
};

// Counts direction and sampler requests as well as traces, so 0 means the shader left before any
// ray work, not merely that it traced nothing.
std::size_t rayCalls(const scripted::Script& script) {
  return script.count(Fn::reflection_dir) + script.count(Fn::reflection_dir_glossy) +
         script.count(Fn::trace_reflection) + script.count(Fn::sample);
}

TEST(Result, RampNowherePositiveGivesNothingWhateverTheSwitches) {
  struct Ramp {
    float r, g, b;
  };
  // -0.0f belongs here because it is not greater than 0. The expected zeros are +0 in every
  // channel, so neither a -0 nor a negative ramp channel may reach the result.
  const Ramp ramps[] = {{0, 0, 0}, {-1, 0, 0}, {-0.0f, -2, 0}};
  for (const Ramp& ramp : ramps) {
    for (miBoolean rampOnly : {0, 1}) {
      for (float roughness : {0.0f, -1.0f, 0.3f}) {
        for (miInteger samples : {0, 8}) {
          Shading shading(ramp.r, ramp.g, ramp.b);
          shading.params().rampOnly = rampOnly;
          shading.params().roughness = roughness;
          shading.params().samples = samples;
          // With a black ramp a traced ray would still give color 0, but its alpha of 1 would show
          // in the result.
          shading.script.traced = {{1, 1, 1, 1}};
          EXPECT_TRUE(sameBits(shading.run(), miColor{0, 0, 0, 0}))
              << ramp.r << " " << ramp.g << " " << ramp.b << ", rampOnly " << rampOnly
              << ", roughness " << roughness << ", samples " << samples;
          EXPECT_EQ(rayCalls(shading.script), 0u);
        }
      }
    }
  }
}

TEST(Result, RampOnlyGivesTheRampColorWithItsBrightnessAndTracesNothing) {
  struct Case {
    float r, g, b;
    miColor expected;
  };
  // One positive channel is enough for the ramp to count: (0.1, 0, -0.9) keeps its color, negative
  // channel included, though its sum of -0.8 brings the alpha down to 0.
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {2, 2, 2, {2, 2, 2, 1}},  // not clamped, alpha clamped to 1
      {0.9f, 0, -0.3f, {0.9f, 0, -0.3f, ((0.9f + 0.0f) + -0.3f) / 3.0f}},
      {0.1f, 0, -0.9f, {0.1f, 0, -0.9f, 0}},  // brightness below 0
      {0, 0, 3, {0, 0, 3, 1}},
  };
  for (const Case& c : cases) {
    for (miBoolean rampOnly : {1, 2, -1}) {  // any non-zero value sets the switch
      for (float roughness : {0.0f, 0.5f}) {
        Shading shading(c.r, c.g, c.b);
        shading.params().rampOnly = rampOnly;
        shading.params().roughness = roughness;
        EXPECT_TRUE(sameBits(shading.run(), c.expected))
            << c.r << " " << c.g << " " << c.b << ", rampOnly " << rampOnly;
        EXPECT_EQ(rayCalls(shading.script), 0u);
      }
    }
  }
  // Ties the expression in the table to a plain figure: 0.6 / 3 = 0.2. The table keeps the
  // expression because the exact bits depend on the order of the additions.
  EXPECT_NEAR(((0.9f + 0.0f) + -0.3f) / 3.0f, 0.2f, 1e-6f);
}

TEST(Result, MirrorTracesOneRayWhateverTheSampleCount) {
  // Zero of either sign and negative roughness all select the mirror ray.
  for (float roughness : {0.0f, -0.0f, -0.5f}) {
    for (miInteger samples : {0, 1, 8, -1}) {
      Shading shading(1.0f, 0.5f, 0.0f);
      shading.params().roughness = roughness;
      shading.params().samples = samples;
      shading.script.mirrorDirection = {0.25f, 0.5f, 0.75f};
      // The 9s are there to be seen: a second ray added to the sum would spoil the result.
      shading.script.traced = {{0.2f, 0.4f, 0.6f, 1.0f}, {9, 9, 9, 9}};
      shading.script.traceAnswer = 0;  // the color counts all the same

      // Works out to 1 * 0.2, 0.5 * 0.4 and 0 * 0.6, that is (0.2, 0.2, 0). The alpha is the
      // traced one, not the ramp's brightness, which would be 0.5.
      const miColor expected{1.0f * (0.0f + 0.2f), 0.5f * (0.0f + 0.4f), 0.0f * (0.0f + 0.6f),
                             1.0f};
      EXPECT_TRUE(sameBits(shading.run(), expected)) << roughness << ", " << samples;
      EXPECT_TRUE(sameBits(expected, miColor{0.2f, 0.2f, 0.0f, 1.0f}));

      const std::vector<scripted::Call>& calls = shading.script.calls;
      // Must stop the test on failure, since entries 2 and 3 are read next. The ray takes the last
      // two of the four calls.
      ASSERT_EQ(calls.size(), 4u);
      EXPECT_EQ(calls[2].fn, Fn::reflection_dir);
      EXPECT_EQ(calls[2].state, &shading.state.state);
      EXPECT_EQ(calls[3].fn, Fn::trace_reflection);
      EXPECT_EQ(calls[3].state, &shading.state.state);
      // The trace must be handed the very vector that reflection_dir filled in; the next check
      // covers its contents at the time of the trace.
      EXPECT_EQ(calls[3].direction, calls[2].output);
      EXPECT_TRUE(sameBits(calls[3].directionValue, miVector{0.25f, 0.5f, 0.75f}));
    }
  }
}

// The mirror ray's color is added to a sum that starts at +0, as the glossy
// rays' are: a traced -0 becomes +0 before the ramp weights it, so the zero
// takes the sign of the ramp channel alone.
TEST(Result, MirrorAddsTheTracedColorToAZeroSum) {
  // Green has a negative ramp channel so that the two zeros end with opposite signs: 0.5 * +0 is
  // +0 and -0.5 * +0 is -0. Without the sum both signs would be the other way round.
  Shading shading(0.5f, -0.5f, 1.0f);
  shading.script.traced = {{-0.0f, -0.0f, 0.25f, 1.0f}};

  const miColor result = shading.run();
  EXPECT_TRUE(sameBits(
      result, miColor{0.5f * (0.0f + -0.0f), -0.5f * (0.0f + -0.0f), 1.0f * (0.0f + 0.25f), 1.0f}));
  EXPECT_FALSE(std::signbit(result.r));
  EXPECT_TRUE(std::signbit(result.g));
}

TEST(Result, GlossyShininessFromRoughnessPassedUnchanged) {
  struct Case {
    float roughness;
    float shininess;
  };
  // Shininess is roughness * -100 + 100 with no clamping, so 1.5 gives -50. At 1e-30 the product
  // vanishes beside 100, yet the roughness is still above 0 and takes the glossy path.
  const Case cases[] = {{0.3f, 0.3f * -100.0f + 100.0f},
                        {0.33f, 0.33f * -100.0f + 100.0f},
                        {0.9f, 0.9f * -100.0f + 100.0f},
                        {1.0f, 0.0f},
                        {1.5f, -50.0f},
                        {0.5f, 50.0f},
                        {1e-30f, 100.0f}};
  for (const Case& c : cases) {
    Shading shading(1, 1, 1);
    shading.params().roughness = c.roughness;
    shading.params().samples = 3;
    shading.run();
    const std::vector<scripted::Call> glossy = shading.script.callsTo(Fn::reflection_dir_glossy);
    ASSERT_EQ(glossy.size(), 3u);
    for (const scripted::Call& call : glossy) {
      EXPECT_TRUE(sameBits(call.shininess, c.shininess)) << c.roughness;
    }
  }
  EXPECT_NEAR(0.3f * -100.0f + 100.0f, 70.0f, 1e-4f);
}

// The first three colors each light one channel, so the sums show which rays were counted. The
// alphas all differ, so the result's alpha tells which ray came last.
const std::vector<miColor> kTraced = {
    {1, 0, 0, 0.1f}, {0, 1, 0, 0.2f}, {0, 0, 1, 0.3f}, {1, 1, 1, 0.4f}};

struct Rgb {
  float r, g, b;
};

// The ramp times the sum of the first `rays` traced colors over n.
miColor glossyResult(Rgb ramp, unsigned rays, float n) {
  float r = 0;
  float g = 0;
  float b = 0;
  for (unsigned i = 0; i < rays; ++i) {
    r += kTraced[i % kTraced.size()].r;
    g += kTraced[i % kTraced.size()].g;
    b += kTraced[i % kTraced.size()].b;
  }
  // Alpha is not averaged: it is that of the last ray traced, or 0 when there was none.
  const float alpha = rays == 0 ? 0.0f : kTraced[(rays - 1) % kTraced.size()].a;
  // A count of 0 gives black instead of a division by zero, but the last ray's alpha stays. Two
  // rays followed by a count of 0 give (0, 0, 0, 0.2).
  if (n == 0.0f) return miColor{0, 0, 0, alpha};
  return miColor{ramp.r * (r / n), ramp.g * (g / n), ramp.b * (b / n), alpha};
}

miColor shadeGlossy(Shading& shading, miInteger samples,
                    std::function<miBoolean(unsigned, miUint*)> sampler) {
  shading.params().roughness = 0.25f;
  shading.params().samples = samples;
  shading.script.traced = kTraced;
  shading.script.sampler = std::move(sampler);
  // Three directions against four colors, so the two cycles drift apart from the fourth ray on.
  shading.script.glossyDirections = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return shading.run();
}

// samplerCalls includes the refusal that ends the loop, so it is usually one more than rays. The
// divisor n is the count as it stands after the last sampler call, whatever was granted.
struct GlossyCase {
  const char* name;
  miInteger samples;
  std::function<miBoolean(unsigned, miUint*)> sampler;  // unset: grants while below the count
  unsigned samplerCalls;
  unsigned rays;
  float n;
};

// Grants two samples and clears the count at the second, while the shader
// would still be granted a third if it asked.
miBoolean setCountToZeroAtSecondCall(unsigned call, miUint* count) {
  // Calls are numbered from 0, so this is the second one. It still returns 1, so its ray is
  // traced.
  if (call == 1) *count = 0;
  return call < 3 ? 1 : 0;
}

TEST(Result, GlossyAveragesOverTheCountNotOverTheGrantedSamples) {
  // Raising the count to 6 gives six grants and a refusal, so 7 calls, 6 rays and a divisor of 6.
  // With two granted of four, the red sum of 1 is divided by 4, not 2. For -1 the unsigned count
  // 4294967295 has no exact float and rounds to 4294967296.
  const GlossyCase cases[] = {
      {"four granted of four", 4, nullptr, 5, 4, 4.0f},
      {"two granted of four", 4, scripted::grantFirst(2), 3, 2, 4.0f},
      {"three granted of three", 3, nullptr, 4, 3, 3.0f},
      {"count lowered to 2 at the second call", 4, scripted::lowerCountAt(1, 2), 3, 2, 2.0f},
      {"count lowered to 3 at the fourth call", 8, scripted::lowerCountAt(3, 3), 4, 3, 3.0f},
      {"count raised to 6 at the first call", 4, scripted::lowerCountAt(0, 6), 7, 6, 6.0f},
      {"count lowered to 0 at the third call", 4, scripted::lowerCountAt(2, 0), 3, 2, 0.0f},
      // The count is tested before every call: once it is 0 the sampler is
      // not asked again, though it granted the sample.
      {"count set to 0 with a grant", 4, setCountToZeroAtSecondCall, 2, 2, 0.0f},
      {"samples 0", 0, nullptr, 0, 0, 0.0f},
      {"nothing granted", 8, scripted::grantFirst(0), 1, 0, 8.0f},
      {"samples -1, used as unsigned", -1, scripted::grantFirst(2), 3, 2, 4294967296.0f},
      {"eight granted of eight", 8, nullptr, 9, 8, 8.0f},
  };
  for (const GlossyCase& c : cases) {
    // The second ramp has channels that are not powers of two, so the order of multiplying and
    // dividing can show in the last bits.
    for (Rgb ramp : {Rgb{1.0f, 0.5f, 0.0f}, Rgb{0.9f, 0.3f, 0.45f}}) {
      Shading shading(ramp.r, ramp.g, ramp.b);
      EXPECT_TRUE(
          sameBits(shadeGlossy(shading, c.samples, c.sampler), glossyResult(ramp, c.rays, c.n)))
          << c.name;
      EXPECT_EQ(shading.script.count(Fn::sample), c.samplerCalls) << c.name;
      EXPECT_EQ(shading.script.count(Fn::reflection_dir), 0u) << c.name;

      // Each granted sample: one glossy direction, traced as it was given.
      const std::vector<scripted::Call>& calls = shading.script.calls;
      unsigned rays = 0;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].fn != Fn::reflection_dir_glossy) continue;
        ASSERT_LT(i + 1, calls.size());
        EXPECT_EQ(calls[i - 1].fn, Fn::sample) << c.name;
        EXPECT_EQ(calls[i + 1].fn, Fn::trace_reflection) << c.name;
        EXPECT_EQ(calls[i + 1].direction, calls[i].output) << c.name;
        // The scripted directions repeat after three, so the fourth ray gets the first one again.
        EXPECT_TRUE(
            sameBits(calls[i + 1].directionValue, shading.script.glossyDirections[rays % 3]))
            << c.name;
        ++rays;
      }
      EXPECT_EQ(rays, c.rays) << c.name;
    }
  }
}

TEST(Result, GlossyFiguresOfTheFourTracedColors) {
  Shading four(1.0f, 0.5f, 0.0f);
  // Figures worked out by hand, independent of glossyResult: each channel sums to 2, and 2 / 4 =
  // 0.5 is weighted by the ramp to (0.5, 0.25, 0). Alpha 0.4 is the fourth ray's.
  EXPECT_TRUE(sameBits(shadeGlossy(four, 4, nullptr), miColor{0.5f, 0.25f, 0.0f, 0.4f}));
  Shading twoOfFour(1.0f, 0.5f, 0.0f);
  EXPECT_TRUE(sameBits(shadeGlossy(twoOfFour, 4, scripted::grantFirst(2)),
                       miColor{0.25f, 0.125f, 0.0f, 0.2f}));
}

TEST(Result, SamplerGetsDimensionTwoAndAFreshInstanceCounter) {
  Shading shading(1, 1, 1);
  shading.params().roughness = 0.5f;
  shading.params().samples = 3;
  shading.run();
  const std::vector<scripted::Call> samples = shading.script.callsTo(Fn::sample);
  // Three grants and the refusal that ends the loop.
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].instanceValue, 0);
  // The instance counter and the count keep the same address through the whole loop, which is what
  // lets the sampler change the count between calls.
  for (const scripted::Call& call : samples) {
    EXPECT_EQ(call.dimension, 2u);
    EXPECT_EQ(call.state, &shading.state.state);
    EXPECT_NE(call.sampleValues, nullptr);
    EXPECT_EQ(call.instance, samples[0].instance);
    EXPECT_EQ(call.count, samples[0].count);
    EXPECT_EQ(call.countValue, 3u);
  }
}

}  // namespace
