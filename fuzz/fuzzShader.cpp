// libFuzzer target: one shader call through the scripted host and the real
// library, everything the renderer could hand over decided by the input: the
// parameter block (its keys end the allocation, so a read past the last key
// is caught by AddressSanitizer), which members are attached and with which
// tags and values, the ghost offset, the ray type, the camera-space point and
// normal (NaN, infinities and denormals included), the traced colors and the
// sampler (grants, lowered counts). Properties checked on every input:
//   - a declined ray returns false and leaves the result untouched;
//   - otherwise the call returns true and writes all four components;
//   - no ray is traced when the ramp color is nowhere positive or rampOnly is set;
//   - the mirror path traces one ray, the glossy path one per granted sample;
//   - with key colors, traced colors and roughness finite and below 1e6 in
//     magnitude the result is finite, whatever the geometry;
//   - the reference shader, which scans the ramp key by key, gives the same
//     return value, result bits and renderer calls.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/referenceShader.h"
#include "tests/support/scriptedHost.h"

namespace {

[[noreturn]] void violated(const char* property) {
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

#define EXPECT_PROPERTY(condition)          \
  do {                                      \
    if (!(condition)) violated(#condition); \
  } while (false)

float anyFloat(FuzzedDataProvider& input) {
  static const float kSpecial[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   -1.0f,
                                   0.5f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::denorm_min(),
                                   std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::max(),
                                   1e6f,
                                   18446744073709551616.0f};
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return input.ConsumeProbability<float>();
    case 1:
      return input.PickValueInArray(kSpecial);
    default: {
      const auto bits = input.ConsumeIntegral<std::uint32_t>();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
  }
}

miInteger anyInteger(FuzzedDataProvider& input, miInteger low, miInteger high) {
  return input.ConsumeBool() ? input.ConsumeIntegralInRange(low, high)
                             : input.ConsumeIntegral<miInteger>();
}

miColor anyColor(FuzzedDataProvider& input) {
  return {anyFloat(input), anyFloat(input), anyFloat(input), anyFloat(input)};
}

miVector anyVector(FuzzedDataProvider& input) {
  return {anyFloat(input), anyFloat(input), anyFloat(input)};
}

bool moderate(float value) { return std::isfinite(value) && std::fabs(value) < 1e6f; }
bool moderate(const miColor& c) {
  return moderate(c.r) && moderate(c.g) && moderate(c.b) && moderate(c.a);
}

// A block member, attached now and then: the value the shader reads is the
// served one when the member is attached and the ghost offset is in use.
template <typename T>
T decide(FuzzedDataProvider& input, scripted::ParamBlock& block, T* member, T value, T served) {
  *member = value;
  if (!input.ConsumeBool()) return value;
  block.attach(
      member, served,
      input.ConsumeIntegralInRange<miInteger>(1, 1 << 30) * (input.ConsumeBool() ? 1 : -1));
  return served;
}

struct Call {
  scripted::Script script;
  scripted::RenderState state;
  scripted::ParamBlock block;
  unsigned granted = 0;
};

miBoolean shade(Call& call, miColor* result) {
  call.granted = 0;
  return scripted::run(call.script, result, call.state, call.block);
}

bool sameBits(const miColor& a, const miColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr miColor kUntouched{-123.0f, std::numeric_limits<float>::quiet_NaN(), 7e30f, -0.0f};
constexpr miColor kOtherUntouched{321.0f, -std::numeric_limits<float>::infinity(), 3e-30f, 0.0f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto keyIndex = input.ConsumeIntegralInRange<miInteger>(0, 3);
  std::vector<scripted::Key> keys(input.ConsumeIntegralInRange<std::size_t>(0, 40));
  for (scripted::Key& key : keys) key = {anyFloat(input), anyColor(input)};

  static const miInteger kRayTypes[] = {0, 1, 2, 3, miRAY_LIGHT, miRAY_SHADOW, 6, miRAY_DISPLACE};
  const miInteger rayType =
      input.ConsumeBool() ? input.PickValueInArray(kRayTypes) : input.ConsumeIntegral<miInteger>();
  Call call{{}, scripted::RenderState(rayType), scripted::ParamBlock(keys, keyIndex)};
  nq_rampReflection_params* params = call.block.params();

  // What the shader reads, whether from the block or through mi_phen_eval.
  decide(input, call.block, &params->interpolation, anyInteger(input, -1, 6),
         anyInteger(input, -1, 6));
  const miBoolean rampOnly = decide(input, call.block, &params->rampOnly, anyInteger(input, 0, 1),
                                    anyInteger(input, 0, 1));
  const miScalar roughness =
      decide(input, call.block, &params->roughness, anyFloat(input), anyFloat(input));
  decide(input, call.block, &params->samples, anyInteger(input, 0, 70), anyInteger(input, 0, 70));
  // The renderer's index and count describe the keys it placed; a count of 0
  // or less means none.
  decide(input, call.block, &params->i_ramp, keyIndex, keyIndex);
  const miInteger count = input.ConsumeBool() ? static_cast<miInteger>(keys.size())
                                              : -input.ConsumeIntegralInRange<miInteger>(0, 5);
  decide(input, call.block, &params->n_ramp, count, count);
  bool moderateKeys = true;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    nq_rampReflection_key* key = call.block.key(k);
    decide(input, call.block, &key->position, key->position, anyFloat(input));
    const miColor color = decide(input, call.block, &key->color, key->color, anyColor(input));
    moderateKeys = moderateKeys && moderate(color.r) && moderate(color.g) && moderate(color.b);
  }
  const bool ghosts = input.ConsumeBool();
  call.state.shader.ghost_offs = ghosts ? call.block.ghostOffset() : 0;
  // Without the ghost offset every member comes from the block.
  const miBoolean readRampOnly = ghosts ? rampOnly : params->rampOnly;
  const miScalar readRoughness = ghosts ? roughness : params->roughness;
  if (!ghosts) {
    moderateKeys = true;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const miColor& c = call.block.key(k)->color;
      moderateKeys = moderateKeys && moderate(c.r) && moderate(c.g) && moderate(c.b);
    }
  }

  scripted::Script& script = call.script;
  script.cameraPoint = anyVector(input);
  script.cameraNormal = anyVector(input);
  bool moderateTraced = true;
  for (std::size_t i = input.ConsumeIntegralInRange<std::size_t>(1, 8); i > 0; --i) {
    script.traced.push_back(anyColor(input));
    moderateTraced = moderateTraced && moderate(script.traced.back());
  }
  script.glossyDirections.push_back(anyVector(input));
  // The sampler: a grant or a refusal per call, now and then a new count;
  // refusals once the plan runs out, so every loop ends.
  struct Step {
    bool grant;
    bool setsCount;
    miUint newCount;
  };
  std::vector<Step> plan(input.ConsumeIntegralInRange<std::size_t>(0, 300));
  for (Step& step : plan) {
    step = {input.ConsumeBool(), input.ConsumeIntegralInRange(0, 7) == 0,
            input.ConsumeBool() ? input.ConsumeIntegralInRange<miUint>(0, 70)
                                : input.ConsumeIntegral<miUint>()};
  }
  script.sampler = [&call, plan](unsigned index, miUint* samples) -> miBoolean {
    if (index >= plan.size()) return 0;
    if (plan[index].setsCount) *samples = plan[index].newCount;
    if (plan[index].grant) ++call.granted;
    return plan[index].grant ? 1 : 0;
  };

  miColor result = kUntouched;
  const miBoolean shaded = shade(call, &result);
  {
    const std::vector<scripted::Call> calls = call.script.calls;
    const unsigned grantedByLibrary = call.granted;
    miColor expected = kUntouched;
    call.granted = 0;
    const miBoolean expectedShaded =
        scripted::run(call.script, &expected, call.state, call.block, reference::rampReflection);
    EXPECT_PROPERTY(shaded == expectedShaded && sameBits(result, expected));
    EXPECT_PROPERTY(
        call.script.calls.size() == calls.size() &&
        std::equal(calls.begin(), calls.end(), call.script.calls.begin(), scripted::sameCall));
    call.granted = grantedByLibrary;
    call.script.calls = calls;
  }
  if (rayType == miRAY_SHADOW || rayType == miRAY_LIGHT || rayType == miRAY_DISPLACE) {
    EXPECT_PROPERTY(shaded == 0);
    EXPECT_PROPERTY(sameBits(result, kUntouched));
    EXPECT_PROPERTY(script.calls.size() == script.count(scripted::Fn::phen_eval));
    return 0;
  }
  EXPECT_PROPERTY(shaded == 1);
  const std::size_t traced = script.count(scripted::Fn::trace_reflection);
  const std::size_t sampled = script.count(scripted::Fn::sample);
  const unsigned granted = call.granted;
  // A component left unwritten would show each run's own starting value.
  miColor again = kOtherUntouched;
  shade(call, &again);
  EXPECT_PROPERTY(sameBits(result, again));

  // The ramp color itself: the same call with rampOnly set gives it unclamped.
  params->rampOnly = 1;
  if (ghosts) call.block.attach(&params->rampOnly, miBoolean{1});
  miColor ramp = kUntouched;
  shade(call, &ramp);
  EXPECT_PROPERTY(script.count(scripted::Fn::trace_reflection) == 0);
  const bool nowherePositive = ramp.r <= 0.0f && ramp.g <= 0.0f && ramp.b <= 0.0f;

  if (nowherePositive || readRampOnly != 0) {
    EXPECT_PROPERTY(traced == 0);
  } else if (readRoughness <= 0.0f) {
    EXPECT_PROPERTY(traced == 1);
    EXPECT_PROPERTY(sampled == 0);
  } else {
    EXPECT_PROPERTY(traced == granted);
  }
  if (moderateKeys && moderateTraced && moderate(readRoughness)) {
    EXPECT_PROPERTY(std::isfinite(result.r) && std::isfinite(result.g) && std::isfinite(result.b) &&
                    std::isfinite(result.a));
  }
  return 0;
}
