// Cost of reading scenes that are large in each direction the reader looks
// names up in: many instances, a declaration with many parameters, a struct
// with many members, and attachment chains as deep as the reader allows. Each case reads
// the text (with checkAttachments) and builds the block of the last
// instance, as nqpreview does before it renders. The texts are generated
// once per size, outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "decl/block.h"
#include "decl/reader.h"

namespace {

// About 100 bytes per instance, as an exported scene writes them.
std::string manyInstances(long count) {
  std::string text = "$include \"nq_rampReflection.mi\"\n";
  for (long i = 0; i < count; ++i) {
    text += "shader \"ball" + std::to_string(i) +
            "\" \"nq_rampReflection\" (\"roughness\" 0.25, \"ramp\" [ { \"position\" 0.5, "
            "\"color\" 1 0.5 0 } ])\n";
  }
  return text;
}

// A declaration of `count` scalar parameters and an instance that sets each.
std::string manyParameters(long count) {
  std::string declaration = "declare shader color \"wide\" (";
  std::string instance = "shader \"w\" \"wide\" (";
  for (long i = 0; i < count; ++i) {
    const std::string separator = i == 0 ? "" : ", ";
    declaration += separator + "scalar \"p" + std::to_string(i) + "\" default 1";
    instance += separator + "\"p" + std::to_string(i) + "\" 2";
  }
  return declaration + ") end declare\n" + instance + ")\n";
}

// A struct parameter of `count` members and an instance that sets each.
std::string manyMembers(long count) {
  std::string declaration = "declare shader color \"wide\" (struct \"s\" {";
  std::string instance = "shader \"w\" \"wide\" (\"s\" {";
  for (long i = 0; i < count; ++i) {
    const std::string separator = i == 0 ? "" : ", ";
    declaration += separator + "scalar \"m" + std::to_string(i) + "\"";
    instance += separator + "\"m" + std::to_string(i) + "\" 2";
  }
  return declaration + "}) end declare\n" + instance + "})\n";
}

// `count` chains as deep as the reader allows: in each, instance k is
// attached to instance k + 1, kDeepestAttachment times, the last instance of
// the last chain at the end of the text.
std::string linkName(long chain, long i) {
  return "link" + std::to_string(chain) + "_" + std::to_string(i);
}

std::string deepestAttachmentChains(long count) {
  constexpr long links = decl::kDeepestAttachment;
  std::string text = "declare shader scalar \"link\" (scalar \"input\") end declare\n";
  for (long chain = 0; chain < count; ++chain) {
    for (long i = 0; i < links; ++i) {
      text += "shader \"" + linkName(chain, i) + "\" \"link\" (\"input\" = \"" +
              linkName(chain, i + 1) + "\")\n";
    }
    text += "shader \"" + linkName(chain, links) + "\" \"link\" ()\n";
  }
  return text;
}

const std::string& sceneText(std::string (*generate)(long), long count) {
  static std::map<std::pair<std::string (*)(long), long>, std::string> generated;
  auto& text = generated[{generate, count}];
  if (text.empty()) text = generate(count);
  return text;
}

void readScene(benchmark::State& bench, std::string (*generate)(long)) {
  const std::string& text = sceneText(generate, bench.range(0));
  const decl::FileIncludeResolver resolver({NQ_SHADER_DIR});
  for (auto _ : bench) {
    const decl::Result<decl::Scene> scene = decl::parseText(text, "bench.mi", resolver);
    const std::optional<decl::Error> fault =
        scene ? decl::checkAttachments(scene.value()) : scene.error();
    if (fault) {
      std::fprintf(stderr, "the generated scene does not read: %s\n", fault->what());
      std::exit(1);
    }
    const decl::Instance& last = scene.value().instances.back();
    const auto block =
        decl::buildParameterBlock(*scene.value().findDeclaration(last.declaration), last);
    benchmark::DoNotOptimize(block.ok());
  }
  bench.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadInstances(benchmark::State& bench) { readScene(bench, manyInstances); }
BENCHMARK(BM_ReadInstances)
    ->Unit(benchmark::kMillisecond)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(1000000);

void BM_ReadParameters(benchmark::State& bench) { readScene(bench, manyParameters); }
BENCHMARK(BM_ReadParameters)->Unit(benchmark::kMillisecond)->Arg(50000);

void BM_ReadStructMembers(benchmark::State& bench) { readScene(bench, manyMembers); }
BENCHMARK(BM_ReadStructMembers)->Unit(benchmark::kMillisecond)->Arg(50000);

// One chain, and about 100,000 instances in chains (1540 of 65 instances).
void BM_ReadDeepestAttachmentChains(benchmark::State& bench) {
  readScene(bench, deepestAttachmentChains);
}
BENCHMARK(BM_ReadDeepestAttachmentChains)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(1540);

}  // namespace

BENCHMARK_MAIN();
