/*
 * Takes one set of options through to images on disk or a table of timings. The shaders,
 * environment, stage and camera are built as locals and handed to the renderer through pointers in
 * a RenderContext, so they must stay alive until the last render returns. A bench run prints its
 * rates to stdout and returns before any image is written. Otherwise the picture and, if asked
 * for, the swatch are both finished before either is written, and progress, warning and summary go
 * to stderr.
 */
#include "preview/preview.h"

#include <cstdio>
#include <string>
#include <vector>

#include "preview/stage/environment.h"
#include "preview/stage/rayBound.h"
#include "preview/stage/render.h"
#include "preview/stage/swatch.h"

namespace nqp {

namespace {

constexpr int kSwatchWidth = 512;
constexpr int kSwatchBandHeight = 32;
// A render whose pixels may cost more eye and reflection rays than this is
// warned of before it starts.
constexpr double kRaysPerPixelWarning = 1e7;

// A time of 0 gives 0.00 instead of a division by zero; 5,000,000 rays in 2 s give "2.50 Mrays/s".
std::string megaRaysPerSecond(std::uint64_t rays, double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f Mrays/s",
                seconds > 0.0 ? static_cast<double>(rays) / seconds * 1e-6 : 0.0);
  return text;
}

// The leading carriage return makes each report overwrite the one before, and runPreview ends the
// line after the render. The percentage is cut, not rounded: 0.999 shows as 99%.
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
void warnOfCostlyPixels(const Options& options, const ShaderInstance& material) {
  const double bound = raysPerPixelBound(material, options.render.samplesPerPixel, options.depth,
                                         options.sampleFalloff);
  // A bound equal to the limit, or NaN, passes without a warning.
  if (!(bound > kRaysPerPixelWarning)) return;
  std::fprintf(stderr,
               "nqpreview: warning: a pixel may cost up to %.3g eye and reflection rays, more than "
               "%.0e: glossy samples multiply at every reflection level; lower \"samples\", "
               "--spp or --depth%s\n",
               bound, kRaysPerPixelWarning,
               options.sampleFalloff ? "" : ", or leave the sample falloff on");
}

// Rays per second and the share of the time spent inside shader calls
// (without the rays they trace), at one thread and at all threads.
void runBench(RenderContext context, const RenderSettings& settings) {
  // The context was passed by value, so the caller's copy keeps its own setting.
  context.timeShaders = true;
  double oneThread = 0.0;
  // The run at one thread must come first, since its rate is the divisor of the speedup printed
  // for both runs.
  for (int threads : {1, threadCount(0)}) {
    RenderSettings s = settings;
    s.threads = threads;
    const RenderResult result = render(context, s);
    const double rate = static_cast<double>(result.stats.rays) / result.seconds;
    if (threads == 1) oneThread = rate;
    // Shader time is summed over threads; the wall time is not.
    const double share = static_cast<double>(result.stats.shaderNanoseconds) * 1e-9 /
                         (result.seconds * static_cast<double>(result.threads));
    // With 6 s of shader time summed over 4 threads and 2 s on the clock, the share is 6 / (2 *
    // 4), printed as 75.0%.
    std::printf("%dx%d, %d spp, %2d threads: %.2f s, %s, %.1f%% of the time in the shader, %.2fx\n",
                s.width, s.height, s.samplesPerPixel, result.threads, result.seconds,
                megaRaysPerSecond(result.stats.rays, result.seconds).c_str(), share * 100.0,
                rate / oneThread);
  }
}

}  // namespace

int runPreview(const Options& options) {
  const BoundShaders shaders(options.shading);
  const std::unique_ptr<Environment> environment = makeEnvironment(options.environment);
  const Stage stage(buildStage(options.stage, &shaders.material()));
  const Camera camera(options.camera, options.render.width, options.render.height);

  RenderContext context;
  context.stage = &stage;
  context.camera = &camera;
  context.environment = environment.get();
  context.maxDepth = options.depth;
  context.sampleFalloff = options.sampleFalloff;
  warnOfCostlyPixels(options, shaders.material());

  if (options.bench) {
    runBench(context, options.render);
    return 0;
  }
  ProgressCallback progress;
  // Set by the callback through a reference, so that the closing newline is printed only when a
  // progress line was drawn.
  bool reported = false;
  if (!options.quiet) {
    progress = [&reported](const RenderProgress& p) {
      reported = true;
      reportProgress(p);
    };
  }
  const RenderResult result = render(context, options.render, progress);
  if (reported) std::fputc('\n', stderr);
  std::vector<ImageFile> files{{&result.image, options.output}};
  // Declared outside the branch because files holds only its address, which must still be valid
  // when writeImages runs.
  Image swatch;
  if (!options.swatch.empty()) {
    swatch = renderSwatch(shaders.material(), *environment, kSwatchWidth, kSwatchBandHeight);
    files.push_back({&swatch, options.swatch});
  }
  writeImages(files);
  if (!options.quiet) reportSummary(options.render, result);
  return 0;
}

}  // namespace nqp
