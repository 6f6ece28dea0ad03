// How every parameter value is obtained: from the block, or through
// mi_phen_eval when the ghost offset is non-zero and the member's tag is set.
#include <vector>

#include "tests/shader/shading.h"

namespace {

using scripted::Fn;
using scripted::Ghosts;

std::vector<const void*> phenEvalAddresses(const scripted::Script& script) {
  std::vector<const void*> addresses;
  for (const scripted::Call& call : script.callsTo(Fn::phen_eval)) {
    addresses.push_back(call.parameter);
  }
  return addresses;
}

const std::vector<scripted::Key> kTwoKeys = {key(0.2f, 1, 0, 0), key(0.8f, 0, 0, 1)};

// The block says: no keys, no rampOnly, mirror. The attached values say:
// the two keys from index 1, linear, rampOnly. Only the attached values give
// the ramp between the two keys.
scripted::ParamBlock attachedScalars(Ghosts ghosts, miInteger tag) {
  scripted::ParamBlock block(kTwoKeys, 1, ghosts);
  nq_rampReflection_params* p = block.params();
  p->interpolation = 0;
  p->rampOnly = 0;
  p->i_ramp = 0;
  p->n_ramp = 0;
  block.attach(&p->interpolation, 1, tag);
  block.attach(&p->rampOnly, 1, tag);
  block.attach(&p->roughness, 0.0f, tag);
  block.attach(&p->i_ramp, 1, tag);
  block.attach(&p->n_ramp, 2, tag);
  block.attach(&p->samples, 8, tag);
  return block;
}

miColor rampBetweenTheKeys() {
  const float x = (0.5f - 0.2f) / (0.8f - 0.2f);
  return rampOnlyResult((0.0f - 1.0f) * x + 1.0f, 0.0f, (1.0f - 0.0f) * x + 0.0f);
}

TEST(EvaluationRule, AttachedScalarsAreEvaluatedOnceEachInOrder) {
  for (Ghosts ghosts : {Ghosts::before, Ghosts::after}) {
    for (miInteger tag : {1, -1, 0x10000}) {
      AttachedRamp shading(attachedScalars(ghosts, tag));
      miColor result{};
      shading.run(&result);

      EXPECT_TRUE(sameBits(result, rampBetweenTheKeys())) << "tag " << tag;
      EXPECT_EQ(phenEvalAddresses(shading.script), scalarAddresses(shading.block.params()))
          << "tag " << tag;
      for (const scripted::Call& call : shading.script.callsTo(Fn::phen_eval)) {
        EXPECT_EQ(call.state, &shading.state.state);
      }
      // The scalars come first, before any other renderer call.
      EXPECT_EQ(shading.script.calls[6].fn, Fn::point_to_camera);
    }
  }
}

TEST(EvaluationRule, GhostOffsetZeroReadsTheBlockDespiteTags) {
  AttachedRamp shading(attachedScalars(Ghosts::before, 1));
  shading.state.shader.ghost_offs = 0;
  miColor result = untouchedPattern();
  shading.script.traced = {{1, 1, 1, 1}};
  shading.run(&result);

  EXPECT_TRUE(sameBits(result, miColor{0, 0, 0, 0}));  // the block has no keys
  EXPECT_EQ(shading.script.count(Fn::phen_eval), 0u);
}

TEST(EvaluationRule, ZeroTagsReadTheBlockDespiteAGhostOffset) {
  AttachedRamp shading{scripted::ParamBlock(kTwoKeys)};
  shading.block.params()->rampOnly = 1;
  miColor result{};
  shading.run(&result);

  EXPECT_TRUE(sameBits(result, rampBetweenTheKeys()));
  EXPECT_EQ(shading.script.count(Fn::phen_eval), 0u);
}

// The renderer clears the ghost offset from inside the k-th mi_phen_eval:
// every read after it must take the block's value.
TEST(EvaluationRule, GhostOffsetIsReadAfreshForEveryParameter) {
  for (unsigned k = 0; k < 6; ++k) {
    AttachedRamp shading(attachedScalars(Ghosts::after, 1));
    shading.script.onPhenEval = [k](unsigned call, miState* state, const void*) {
      if (call == k) state->shader->ghost_offs = 0;
    };
    miColor result{};
    shading.run(&result);

    std::vector<const void*> expected = scalarAddresses(shading.block.params());
    expected.resize(k + 1);
    EXPECT_EQ(phenEvalAddresses(shading.script), expected) << k;
  }
}

TEST(EvaluationRule, KeyMembersAreEvaluatedPositionThenColorAsOneParameter) {
  AttachedRamp shading{scripted::ParamBlock(kTwoKeys)};
  scripted::ParamBlock& block = shading.block;
  block.params()->rampOnly = 1;
  // Key 0 lies at 0.4 and is green, all three channels through the one
  // pointer served for the color's address; key 1 is attached in neither.
  block.attach(&block.key(0)->position, 0.4f);
  block.attach(&block.key(0)->color, miColor{0.0f, 1.0f, 0.5f, 7.0f});
  miColor result{};
  shading.run(&result);

  const std::vector<const void*> expected = {&block.key(0)->position, &block.key(0)->color};
  EXPECT_EQ(phenEvalAddresses(shading.script), expected);
  const float x = (0.5f - 0.4f) / (0.8f - 0.4f);
  EXPECT_TRUE(sameBits(result, rampOnlyResult((0.0f - 0.0f) * x + 0.0f, (0.0f - 1.0f) * x + 1.0f,
                                              (1.0f - 0.5f) * x + 0.5f)));
}

TEST(EvaluationRule, SamplerGetsTheAttachedCountThroughALocalCopy) {
  AttachedRamp shading(constantRamp(1, 1, 1));
  scripted::ParamBlock& block = shading.block;
  nq_rampReflection_params* p = block.params();
  block.attach(&p->roughness, 0.5f);
  block.attach(&p->samples, 3);
  shading.script.sampler = scripted::lowerCountAt(0, 1);
  miColor result{};
  shading.run(&result);

  const std::vector<scripted::Call> samples = shading.script.callsTo(Fn::sample);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].countValue, 3u);
  EXPECT_EQ(samples[1].countValue, 1u);
  EXPECT_NE(samples[0].count, reinterpret_cast<miUint*>(&p->samples));
  EXPECT_NE(samples[0].count, block.served(&p->samples));
  // Neither the block nor the served value changes when the count is lowered.
  EXPECT_EQ(p->samples, 8);
  EXPECT_EQ(*static_cast<miInteger*>(block.served(&p->samples)), 3);
  EXPECT_TRUE(sameBits(shading.script.callsTo(Fn::reflection_dir_glossy)[0].shininess, 50.0f));
}

}  // namespace
