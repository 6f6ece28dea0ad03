// Cost of one call of nq_rampReflection on each of its paths, through the
// scripted host and the real library, beside the bare ramp evaluation from a
// plain array, which shows what the renderer interface adds, and the same
// evaluation by the reference shader's key-by-key scan (tests/support).
#include <benchmark/benchmark.h>

#include <vector>

#include "ramp/evaluateRamp.h"
#include "tests/support/referenceShader.h"
#include "tests/support/shaderPaths.h"

namespace {

void runPath(benchmark::State& bench, const paths::PathSetup& setup) {
  paths::PathCall call(setup);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(call.run());
    benchmark::DoNotOptimize(call.result());
  }
}

void BM_RampOnly(benchmark::State& bench) {
  runPath(bench, paths::rampOnly(static_cast<int>(bench.range(0))));
}
BENCHMARK(BM_RampOnly)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Arg(1024);

void BM_Mirror(benchmark::State& bench) { runPath(bench, paths::mirror()); }
BENCHMARK(BM_Mirror);

void BM_Glossy(benchmark::State& bench) {
  runPath(bench, paths::glossy(static_cast<miInteger>(bench.range(0))));
}
BENCHMARK(BM_Glossy)->Arg(8)->Arg(64);

void BM_DeclinedShadowRay(benchmark::State& bench) { runPath(bench, paths::declinedShadowRay()); }
BENCHMARK(BM_DeclinedShadowRay);

// The same ramp as BM_RampOnly, evaluated in this process from a plain key
// array with no attached member, so no renderer function is ever called.
template <typename Evaluate>
void runBareRamp(benchmark::State& bench, Evaluate evaluate) {
  const std::vector<scripted::Key> keys = paths::rampKeys(static_cast<int>(bench.range(0)));
  scripted::ParamBlock block(keys);
  scripted::RenderState state;
  const nq_rampReflection_params* params = block.params();
  float s = paths::kLookup;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(s);
    const Rgb color =
        evaluate(&state.state, params, params->interpolation, params->i_ramp, params->n_ramp, s);
    benchmark::DoNotOptimize(color);
  }
}

void BM_BareRamp(benchmark::State& bench) { runBareRamp(bench, evaluateRamp); }
BENCHMARK(BM_BareRamp)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Arg(1024);

// The reference: every key read through the evaluation rule and put to the
// four tests in turn, as the shader scanned before its keys went in lanes.
void BM_ReferenceRamp(benchmark::State& bench) { runBareRamp(bench, reference::evaluateRamp); }
BENCHMARK(BM_ReferenceRamp)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
