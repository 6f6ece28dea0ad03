#include "preview/app/preview.h"

#include <cstdio>
#include <string>
#include <vector>

#include "preview/base/limits.h"
#include "preview/io/fileReplacement.h"
#include "preview/renderer/rayBound.h"
#include "preview/renderer/render.h"
#include "preview/renderer/renderSetup.h"
#include "preview/renderer/swatch.h"

namespace nqp {

namespace {

std::string megaRaysPerSecond(std::uint64_t rays, double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f Mrays/s",
                seconds > 0.0 ? static_cast<double>(rays) / seconds * 1e-6 : 0.0);
  return text;
}

void reportProgress(const RenderProgress& p) {
  std::fprintf(stderr, "\rrendering %3d%%  %6.1f s  %s ", static_cast<int>(p.fractionDone * 100.0),
               p.seconds, megaRaysPerSecond(p.rays, p.seconds).c_str());
  std::fflush(stderr);
}

void reportSummary(const RenderSettings& settings, const RenderResult& result) {
  std::fprintf(stderr, "%dx%d, %d spp, %d threads, %.2f s, %s, %llu shader calls\n", settings.width,
               settings.height, settings.samplesPerPixel, result.threads, result.seconds,
               megaRaysPerSecond(result.stats.rays, result.seconds).c_str(),
               static_cast<unsigned long long>(result.stats.shaderCalls));
}

// One line on stderr, also with --quiet, when a pixel may cost more rays
// than is reasonable: glossy samples multiply at every reflection level.
void warnOfCostlyPixels(const StageDescription& stage, const ShaderInstance& material) {
  const double bound =
      raysPerPixelBound(material, stage.render.samplesPerPixel, stage.depth, stage.sampleFalloff);
  if (!(bound > kMostRaysPerPixel)) return;
  std::fprintf(stderr,
               "nqpreview: warning: a pixel may cost up to %.3g eye and reflection rays, more than "
               "%.0e: glossy samples multiply at every reflection level; lower \"samples\", "
               "--spp or --depth%s\n",
               bound, kMostRaysPerPixel,
               stage.sampleFalloff ? "" : ", or leave the sample falloff on");
}

// Rays per second and the share of the time spent inside shader calls
// (without the rays they trace), at one thread and at all threads.
void runBench(RenderContext context, const RenderSettings& settings) {
  context.timeShaders = true;
  double oneThread = 0.0;
  for (int threads : {1, threadCount(0)}) {
    RenderSettings s = settings;
    s.threads = threads;
    const RenderResult result = render(context, s);
    const double rate = static_cast<double>(result.stats.rays) / result.seconds;
    if (threads == 1) oneThread = rate;
    // Shader time is summed over threads; the wall time is not.
    const double share = static_cast<double>(result.stats.shaderNanoseconds) * 1e-9 /
                         (result.seconds * static_cast<double>(result.threads));
    std::printf("%dx%d, %d spp, %2d threads: %.2f s, %s, %.1f%% of the time in the shader, %.2fx\n",
                s.width, s.height, s.samplesPerPixel, result.threads, result.seconds,
                megaRaysPerSecond(result.stats.rays, result.seconds).c_str(), share * 100.0,
                rate / oneThread);
  }
}

}  // namespace

int runPreview(const Options& options) {
  // The scene's faults come before those of the stage's files.
  auto shaders = std::make_shared<const BoundShaders>(options.shading);
  const RenderSetup setup = setUpRender(options.stage, readStageFiles(options.stage), shaders);
  const ShaderInstance& material = shaders->material();
  const RenderSettings& settings = options.stage.render;
  warnOfCostlyPixels(options.stage, material);

  if (options.bench) {
    runBench(setup.context, settings);
    return 0;
  }
  ProgressCallback progress;
  bool reported = false;
  if (!options.quiet) {
    progress = [&reported](const RenderProgress& p) {
      reported = true;
      reportProgress(p);
    };
  }
  const RenderResult result = render(setup.context, settings, progress);
  if (reported) std::fputc('\n', stderr);
  std::vector<ImageFile> files{{&result.image, options.output}};
  Image swatch;
  if (!options.swatch.empty()) {
    swatch = renderSwatch(material, *setup.environment, kSwatchWidth, kSwatchBandHeight);
    files.push_back({&swatch, options.swatch});
  }
  // An interrupted write leaves nothing beside the targets.
  removeUnplacedFilesOnSignals();
  writeImages(files);
  if (!options.quiet) reportSummary(settings, result);
  return 0;
}

}  // namespace nqp
