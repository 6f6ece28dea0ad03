// A reflection ray that reaches a surface with this shader again: the inner
// call runs inside mi_trace_reflection, on the same thread, with a state,
// parameters and renderer answers of its own, and disturbs nothing outside.
#include <vector>

#include "tests/shader/shading.h"

namespace {

using scripted::Fn;

// The inner surface: attached parameters, keys from index 2, glossy.
struct InnerSurface {
  InnerSurface() : block({key(0.0f, 0, 0, 0), key(1.0f, 1, 0.5f, 0.25f)}, 2) {
    nq_rampReflection_params* p = block.params();
    block.attach(&p->roughness, 0.6f);
    block.attach(&p->samples, 2);
    state.shader.ghost_offs = block.ghostOffset();
    script.cameraPoint = kCameraPoint;
    script.cameraNormal = normalAt(0.7f);
    script.traced = {{0.5f, 0.25f, 1, 0.75f}, {1, 1, 0.5f, 0.5f}};
  }

  miColor shade(miColor* result) {
    scripted::run(script, result, state, block);
    return *result;
  }

  scripted::ParamBlock block;
  scripted::RenderState state{miRAY_EYE + 2, {7, 8, 9}, {0, 1, 0}};
  scripted::Script script;
};

std::vector<Fn> functions(const scripted::Script& script) {
  std::vector<Fn> fns;
  for (const scripted::Call& call : script.calls) fns.push_back(call.fn);
  return fns;
}

TEST(NestedCall, InnerCallInsideTheTraceLeavesTheOuterResultExact) {
  InnerSurface alone;
  miColor innerAlone{};
  alone.shade(&innerAlone);
  const std::vector<Fn> innerCalls = functions(alone.script);

  for (float roughness : {0.0f, 0.3f}) {
    InnerSurface inner;
    std::vector<miColor> innerResults;
    scripted::ParamBlock outerBlock = constantRamp(1.0f, 0.5f, 0.25f);
    outerBlock.params()->roughness = roughness;
    outerBlock.params()->samples = 3;
    scripted::RenderState outerState;
    scripted::Script outer;
    lookAt(outer, 0.3f);
    // The traced color is the inner surface's result.
    outer.onTrace = [&](unsigned, miColor* traced, miState*, const miVector*) {
      innerResults.push_back(inner.shade(traced));
      EXPECT_EQ(functions(inner.script), innerCalls);
    };
    miColor result = untouchedPattern();
    EXPECT_EQ(scripted::run(outer, &result, outerState, outerBlock), 1);

    const unsigned rays = roughness > 0.0f ? 3u : 1u;
    ASSERT_EQ(innerResults.size(), rays);
    float r = 0;
    float g = 0;
    float b = 0;
    for (const miColor& c : innerResults) {
      EXPECT_TRUE(sameBits(c, innerAlone));
      r += c.r;
      g += c.g;
      b += c.b;
    }
    const miColor expected =
        rays == 1 ? miColor{1.0f * r, 0.5f * g, 0.25f * b, innerAlone.a}
                  : miColor{1.0f * (r / 3.0f), 0.5f * (g / 3.0f), 0.25f * (b / 3.0f), innerAlone.a};
    EXPECT_TRUE(sameBits(result, expected)) << roughness;

    // The outer call's own record holds none of the inner call's requests.
    for (const scripted::Call& call : outer.calls) {
      EXPECT_EQ(call.state, &outerState.state);
      EXPECT_NE(call.fn, Fn::phen_eval);
    }
    for (const scripted::Call& call : outer.callsTo(Fn::sample)) EXPECT_EQ(call.countValue, 3u);
  }
}

}  // namespace
