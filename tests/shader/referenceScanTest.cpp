// The library's scans against the reference shader (tests/support), which
// reads the ramp key by key: on random ramps the result bits, the return
// value and every renderer call with its arguments must be the same. The
// ramps are built to hit what the scans could get wrong: ties (within a
// block of four keys, across blocks, in the last block, which overlaps the
// one before), both zeros, keys at S, at 0 and 1, outside [0, 1], infinite
// and NaN, counts on both sides of where the scan changes its method, keys
// further on in the block, and now and then attached members.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ramp/evaluateRamp.h"
#include "tests/shader/shading.h"
#include "tests/support/referenceShader.h"

namespace {

using scripted::Call;
using scripted::Key;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Random draws, cheap enough for a million ramps (splitmix64): one draw per
// key decides its position and its color.
class RandomCall {
 public:
  explicit RandomCall(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

  // S is one of 0, 0.1, ..., 1 (normalAt) or -0.
  float lookup(scripted::Script& script) {
    const int choice = below(12);
    const float s = choice == 11 ? -0.0f : static_cast<float>(choice) / 10.0f;
    lookAt(script, s);
    return s;
  }

  static void lookAt(scripted::Script& script, float s) {
    if (std::signbit(s)) {
      // Seen head on from a point straight ahead, a normal (1, 1, -0) gives
      // the cosine (-0 + -0) + -0.
      script.cameraPoint = kCameraPoint;
      script.cameraNormal = miVector{1.0f, 1.0f, -0.0f};
    } else {
      ::lookAt(script, s);
    }
  }

  // A position from the draw r: often a tie with an earlier key, either
  // zero, an end of the ramp or S itself.
  static float position(std::uint64_t r, const std::vector<Key>& before, float s) {
    // 24 random bits, as a float in [0, 1).
    const float unit = static_cast<float>(r >> 40) * 0x1p-24f;
    const float special[] = {-0.0f,
                             0.0f,
                             1.0f,
                             kNaN,
                             kInfinity,
                             -kInfinity,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(),
                             0.99999994f,
                             1.0000001f};
    switch (r & 15) {
      case 0:
      case 1:
        return special[(r >> 4) % 4];
      case 2:
        return special[(r >> 4) % 10];
      case 3:
        return s;
      case 4:
      case 5:
      case 6:
        return before.empty() ? s : before[(r >> 8) % before.size()].position;
      case 7:
        return unit * 2.0f - 0.5f;
      default:
        return unit;
    }
  }

  // Colors with both zeros, negative and large channels and a NaN, so that
  // a blend of the wrong keys shows.
  static miColor color(std::uint64_t r) {
    const miColor palette[] = {
        {1.0f, 0.0f, 0.0f, 1.0f},    {0.0f, 0.0f, 1.0f, 0.5f},     {0.7f, 0.35f, 0.1f, 0.0f},
        {0.15f, 0.9f, 0.45f, 1.0f},  {-0.0f, 0.0f, -0.0f, 0.0f},   {0.0f, -0.0f, 0.0f, -0.0f},
        {-0.25f, 2.5f, 0.3f, 1.0f},  {0.55f, 0.2f, 0.65f, 0.25f},  {kNaN, 0.5f, 0.5f, 1.0f},
        {0.125f, -0.0f, 3.0f, 1.0f}, {1e-30f, 0.6f, 0.01f, 1.0f},  {0.9f, 0.8f, 0.7f, 0.6f},
        {0.3f, 0.3f, 0.3f, 1.0f},    {-1.0f, -0.5f, -0.25f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},
        {0.4f, 0.1f, 0.95f, 1.0f},
    };
    return palette[(r >> 12) % 16];
  }

  std::vector<Key> keys(float s) {
    // Small counts often, where the scan changes its method and where the
    // last block overlaps the one before most.
    const int n = below(4) == 0 ? below(kKeysForLanes + 12) : below(301);
    std::vector<Key> keys;
    keys.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      const std::uint64_t r = next();
      keys.push_back({position(r, keys, s), color(r)});
    }
    return keys;
  }

 private:
  std::uint64_t state_;
};

// Members attached at random, each served a random value.
void attachSome(RandomCall& random, scripted::ParamBlock& block, float s) {
  nq_rampReflection_params* params = block.params();
  if (random.below(4) == 0) block.attach(&params->interpolation, random.below(6));
  if (random.below(4) == 0) block.attach(&params->rampOnly, random.below(2));
  if (random.below(4) == 0) block.attach(&params->roughness, random.below(2) == 0 ? 0.0f : 0.3f);
  std::vector<Key> served;
  for (miInteger k = 0; k < params->n_ramp; ++k) {
    nq_rampReflection_key* key = block.key(static_cast<std::size_t>(k));
    const std::uint64_t r = random.next();
    if (r % 3 == 0) block.attach(&key->position, RandomCall::position(r >> 2, served, s));
    if ((r >> 62) == 0) block.attach(&key->color, RandomCall::color(r >> 4));
    served.push_back({key->position, key->color});
  }
}

testing::AssertionResult sameCalls(const std::vector<Call>& actual,
                                   const std::vector<Call>& expected) {
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " calls, expected " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!scripted::sameCall(actual[i], expected[i])) {
      return testing::AssertionFailure()
             << "call " << i << ": " << scripted::name(actual[i].fn) << ", expected "
             << scripted::name(expected[i].fn) << " with the same arguments";
    }
  }
  return testing::AssertionSuccess();
}

std::string describeRamp(const std::vector<Key>& keys, float s) {
  std::string text = "S " + describe(s) + ", keys:";
  for (const Key& k : keys) text += " " + describe(k.position);
  return text;
}

// Ramps laid out against the lanes: key k goes to lane k mod 4, and the
// last four keys are scanned once more as a block of their own when the
// count is not a multiple of 4. Every key has a color of its own, so the
// wrong key among tied ones shows. Each layout is scanned as it stands and
// behind blocks of NaN keys, which take no tracker, up to the count from
// which the library scans in lanes: the lanes and the last block see the
// same keys, from further on in the array.
struct LaneCase {
  const char* name;
  std::vector<float> positions;
  float s;
};

TEST(ReferenceScan, TiesAcrossLanesAndInTheLastBlock) {
  const float n = kNaN;
  const LaneCase cases[] = {
      {"ties in lanes 3 and 1 and in the overlapping last block",
       {0.1f, 0.2f, 0.3f, 0.7f, 0.4f, 0.6f, 0.2f, 0.3f, 0.9f, 0.7f, 0.2f, 0.1f, 0.7f},
       0.5f},
      // The outermost keys give their colors only beyond them.
      {"the highest tied in every lane, S above it",
       {0.8f, 0.8f, 0.8f, 0.8f, 0.3f, 0.3f, 0.8f, 0.3f, 0.8f, 0.8f},
       0.9f},
      {"the lowest tied in every lane, S below it",
       {0.2f, 0.2f, 0.2f, 0.2f, 0.7f, 0.7f, 0.2f, 0.7f, 0.2f, 0.2f, 0.2f},
       0.1f},
      {"tied brackets, the last one repeated by the last block",
       {0.3f, 0.6f, 0.3f, 0.6f, 0.3f, 0.6f, 0.3f, 0.6f, 0.3f},
       0.4f},
      {"every key at 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.3f},
      {"every key at 1", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.3f},
      {"both zeros at S = -0", {0.0f, -0.0f, 0.5f, -0.0f, 0.0f, 0.8f, -0.0f, 0.0f, -0.0f}, -0.0f},
      {"both zeros at S = 0", {-0.0f, 0.0f, 0.5f, -0.0f, 0.0f, 0.8f, -0.0f, 0.0f}, 0.0f},
      {"NaN in all lanes but one", {n, n, 0.4f, n, n, n, 0.6f, n, n, n, n, n}, 0.5f},
      {"only NaN", {n, n, n, n, n, n, n, n}, 0.5f},
      {"keys outside the ramp", {-1, 2, -0.5f, 1.5f, -2, 3, -0.25f, 1.25f, 2}, 0.5f},
      {"keys at S in every lane",
       {0.5f, 0.2f, 0.5f, 0.8f, 0.5f, 0.5f, 0.1f, 0.5f, 0.5f, 0.9f},
       0.5f},
  };
  for (const LaneCase& c : cases) {
    std::vector<Key> layout;
    for (std::size_t k = 0; k < c.positions.size(); ++k) {
      layout.push_back({c.positions[k], RandomCall::color(k << 12)});
    }
    std::vector<Key> inLanes;
    while (inLanes.size() + layout.size() < static_cast<std::size_t>(kKeysForLanes)) {
      inLanes.insert(inLanes.end(), keyLanes::kLanes, Key{n, {1.0f, 1.0f, 1.0f, 1.0f}});
    }
    inLanes.insert(inLanes.end(), layout.begin(), layout.end());
    for (const std::vector<Key>& keys : {layout, inLanes}) {
      for (miInteger interpolation = 0; interpolation <= 4; ++interpolation) {
        scripted::ParamBlock block(keys, 1);
        block.params()->interpolation = interpolation;
        block.params()->rampOnly = 1;
        scripted::RenderState state;
        scripted::Script inLibrary;
        RandomCall::lookAt(inLibrary, c.s);
        scripted::Script inReference = inLibrary;
        miColor actual = untouchedPattern();
        miColor expected = untouchedPattern();
        scripted::run(inLibrary, &actual, state, block);
        scripted::run(inReference, &expected, state, block, reference::rampReflection);
        EXPECT_TRUE(sameBits(actual, expected))
            << c.name << ", " << keys.size() << " keys, interpolation " << interpolation;
      }
    }
  }
}

// The random ramps in shards of their own, each with a seed of its own, so
// that ctest runs them side by side.
constexpr int kShards = 10;
class ReferenceScan : public testing::TestWithParam<int> {};

TEST_P(ReferenceScan, RandomRampsGiveTheReferenceResultAndCalls) {
  RandomCall random(20261225u + static_cast<std::uint64_t>(GetParam()));
  scripted::Script inLibrary;
  scripted::Script inReference;
  for (long i = 0; i < NQ_RANDOM_RAMPS / kShards; ++i) {
    const float s = random.lookup(inLibrary);
    inReference.cameraPoint = inLibrary.cameraPoint;
    inReference.cameraNormal = inLibrary.cameraNormal;
    const std::vector<Key> keys = random.keys(s);
    scripted::ParamBlock block(keys, random.below(3));
    nq_rampReflection_params* params = block.params();
    params->interpolation = random.below(6);
    params->rampOnly = random.below(2);
    params->roughness = random.below(3) == 0 ? 0.3f : 0.0f;
    params->samples = random.below(3);
    scripted::RenderState state;
    if (random.below(8) == 0) {
      attachSome(random, block, s);
      state.shader.ghost_offs = block.ghostOffset();
    }
    for (scripted::Script* script : {&inLibrary, &inReference}) {
      script->traced = {{0.5f, 0.25f, 2.0f, 1.0f}, {-0.0f, 0.75f, 0.125f, 0.5f}};
    }
    miColor actual = untouchedPattern();
    miColor expected = untouchedPattern();
    const miBoolean shaded = scripted::run(inLibrary, &actual, state, block);
    const miBoolean expectedShaded =
        scripted::run(inReference, &expected, state, block, reference::rampReflection);
    ASSERT_EQ(shaded, expectedShaded) << "ramp " << i << ", " << describeRamp(keys, s);
    ASSERT_TRUE(sameBits(actual, expected)) << "ramp " << i << ", " << describeRamp(keys, s);
    ASSERT_TRUE(sameCalls(inLibrary.calls, inReference.calls))
        << "ramp " << i << ", " << describeRamp(keys, s);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ReferenceScan, testing::Range(0, kShards));

}  // namespace
