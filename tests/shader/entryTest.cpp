// The entry point's ray-type guard and the version function.
#include <vector>

#include "tests/shader/shading.h"

namespace {

using scripted::Fn;

TEST(Version, IsOne) { EXPECT_EQ(scripted::shaderLibrary().version(), 1); }

// A block whose six scalars and every key member are attached, so that each
// read of any of them shows as an mi_phen_eval call.
scripted::ParamBlock fullyAttachedBlock() {
  scripted::ParamBlock block({key(0.2f, 1.0f, 0.0f, 0.0f), key(0.8f, 0.0f, 0.0f, 1.0f)});
  nq_rampReflection_params* p = block.params();
  block.attach(&p->interpolation, 2);
  block.attach(&p->rampOnly, 1);
  block.attach(&p->roughness, 0.5f);
  block.attach(&p->i_ramp, 0);
  block.attach(&p->n_ramp, 2);
  block.attach(&p->samples, 4);
  for (std::size_t k = 0; k < 2; ++k) {
    block.attach(&block.key(k)->position, 0.5f);
    block.attach(&block.key(k)->color, miColor{0.0f, 1.0f, 0.0f, 1.0f});
  }
  return block;
}

class DeclinedRay : public testing::TestWithParam<miInteger> {};

TEST_P(DeclinedRay, ReturnsFalseAfterReadingTheScalarsAndLeavesTheResultAlone) {
  AttachedRamp shading(fullyAttachedBlock(), GetParam());
  miColor result = untouchedPattern();

  EXPECT_EQ(shading.run(&result), 0);

  EXPECT_TRUE(sameBits(result, untouchedPattern()));
  // The six scalars once each and nothing else: no key read, no other call.
  const std::vector<const void*> scalars = scalarAddresses(shading.block.params());
  const std::vector<scripted::Call>& calls = shading.script.calls;
  ASSERT_EQ(calls.size(), scalars.size());
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    EXPECT_EQ(calls[i].fn, Fn::phen_eval) << i;
    EXPECT_EQ(calls[i].parameter, scalars[i]) << i;
    EXPECT_EQ(calls[i].state, &shading.state.state) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(LightShadowDisplace, DeclinedRay,
                         testing::Values(miRAY_LIGHT, miRAY_SHADOW, miRAY_DISPLACE));

class ShadedRay : public testing::TestWithParam<miInteger> {};

TEST_P(ShadedRay, ReturnsTrueWithAllFourComponentsWritten) {
  scripted::ParamBlock block = constantRamp(0.25f, 0.5f, 0.75f);
  block.params()->rampOnly = 1;
  scripted::RenderState state(GetParam());
  scripted::Script script;
  miColor result = untouchedPattern();

  EXPECT_EQ(scripted::run(script, &result, state, block), 1);

  EXPECT_TRUE(sameBits(result, miColor{0.25f, 0.5f, 0.75f, 0.5f}));
}

INSTANTIATE_TEST_SUITE_P(EveryOtherType, ShadedRay,
                         testing::Values(0, 1, 2, 3, 6, 7, 8, 15, 17, -1, 1 << 30));

}  // namespace
