// A re-shade by itself, for profiling: the default scene rendered once in
// the live refinement's passes (1, 1, 2, 4, ... samples) through a record
// of its rays, then edited again and again and rendered through the record
// each time, against the floor of a re-shade (the library calls alone,
// libraryCalls.h). No session, no socket, no coarse pass: the renderer's
// own work alone, so that a profiler sees only it.
//
//   nq_reshade_bench [EDIT [THREADS [WIDTH HEIGHT [EDITS]]]]
//     EDIT     ramp (a key moved: re-shaded, the default) or roughness
//              (re-traced)
//     THREADS  0 for all cores (the default)
//     WIDTH, HEIGHT  640 480 by default
//     EDITS    10 by default
//   NQ_NO_FLOOR set in the environment leaves the floor out, so that a
//   profile of the run holds the renders alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/libraryCalls.h"
#include "preview/renderer/rayRecord.h"
#include "preview/renderer/rayReplay.h"
#include "preview/renderer/render.h"
#include "preview/renderer/renderSetup.h"
#include "tests/support/builtShading.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The default scene with `from` replaced by `to` once.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    std::fprintf(stderr, "the default scene has no %s\n", from.c_str());
    std::exit(1);
  }
  return text.replace(at, from.size(), to);
}

class Scene {
 public:
  Scene(const nqp::StageDescription& description)
      : description_(description),
        folder_(std::filesystem::temp_directory_path() /
                ("nq_reshade_bench." + std::to_string(getpid()))),
        library_(std::make_shared<const nqp::ShaderLibrary>(
            NQ_SHADER_PATH, nqp::LibraryProbe{NQ_NQPREVIEW, nqp::kRampReflectionName})) {
    std::filesystem::create_directories(folder_);
  }
  ~Scene() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::shared_ptr<const nqp::RenderSetup> setUp(const std::string& text) {
    const nqp::ShadingSetup shading = nqp::testing::builtShading(folder_ / "scene.mi");
    std::ofstream(shading.sceneFile) << text;
    auto shaders = std::make_shared<const nqp::BoundShaders>(nqp::readShadingScene(shading),
                                                             library_, shading);
    last_ = std::make_shared<const nqp::RenderSetup>(
        nqp::setUpRender(description_, {}, std::move(shaders), last_.get()));
    return last_;
  }

 private:
  nqp::StageDescription description_;
  std::filesystem::path folder_;
  std::shared_ptr<const nqp::ShaderLibrary> library_;
  std::shared_ptr<const nqp::RenderSetup> last_;
};

struct Refined {
  double milliseconds = 0.0;
  std::uint64_t rays = 0;
  nqp::Image image;
};

// The refinement's passes through the record, as the live session renders
// a revision.
Refined refine(const nqp::RenderSetup& setup, nqp::RayRecord& record, std::uint64_t revision) {
  const Clock::time_point start = Clock::now();
  record.startRevision(revision, std::make_shared<const nqp::RenderSetup>(setup));
  nqp::Reshading reshading(record);
  nqp::RenderContext context = setup.context;
  context.tracing = &reshading;
  const nqp::RenderSettings& settings = setup.description.render;
  nqp::SampleSums sums(settings.width, settings.height);
  Refined refined;
  std::vector<nqp::SampleRange> ranges;
  for (nqp::SampleRange range{0, 1}; range.first < settings.samplesPerPixel;
       range = {range.end, std::min(settings.samplesPerPixel, 2 * range.end)}) {
    ranges.push_back(range);
  }
  // As a quick re-shade of the whole record renders: its first pass, then
  // the rest at once.
  refined.rays += nqp::renderPass(context, settings, ranges.front(), sums).stats.rays;
  ranges.erase(ranges.begin());
  if (!ranges.empty())
    refined.rays += nqp::renderPasses(context, settings, ranges, sums).stats.rays;
  refined.milliseconds = millisecondsSince(start);
  refined.image = sums.average(settings.samplesPerPixel);
  return refined;
}

// One edit's re-render, on its own for a profiler to single out.
__attribute__((noinline)) Refined reshadeEdit(const nqp::RenderSetup& setup, nqp::RayRecord& record,
                                              std::uint64_t revision) {
  return refine(setup, record, revision);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc > 1 && std::strcmp(argv[1], "ramp") != 0 && std::strcmp(argv[1], "roughness") != 0) {
    std::fprintf(stderr, "nq_reshade_bench: the edit is ramp or roughness, not %s\n", argv[1]);
    return 2;
  }
  const bool roughness = argc > 1 && std::strcmp(argv[1], "roughness") == 0;
  nqp::StageDescription description;
  description.render.threads = argc > 2 ? std::atoi(argv[2]) : 0;
  if (argc > 4) {
    description.render.width = std::max(1, std::atoi(argv[3]));
    description.render.height = std::max(1, std::atoi(argv[4]));
  }
  const int edits = argc > 5 ? std::max(1, std::atoi(argv[5])) : 10;
  const std::string text = fileText(NQ_EXAMPLES_DIR "/default.mi");
  Scene scene(description);
  nqp::RayRecord record(std::size_t{1} << 40);
  const Refined first = refine(*scene.setUp(text), record, 1);
  std::vector<double> times;
  std::uint64_t rays = 0;
  std::string last = text;
  for (int edit = 1; edit <= edits; ++edit) {
    const std::string changed =
        roughness
            ? edited(text, "\"roughness\"     0.08",
                     "\"roughness\" " + std::to_string(0.05 + 0.01 * edit))
            : edited(text, "\"position\" 0.5", "\"position\" " + std::to_string(0.5 - 0.01 * edit));
    last = changed;
    const Refined again =
        reshadeEdit(*scene.setUp(changed), record, static_cast<std::uint64_t>(edit) + 1);
    times.push_back(again.milliseconds);
    rays = again.rays;
  }
  const auto floorSetup = scene.setUp(last);
  const int threads = nqp::threadCount(description.render.threads);
  double floor = 0.0;
  std::uint64_t callCount = 0;
  if (std::getenv("NQ_NO_FLOOR") == nullptr) {
    const nqp::bench::LibraryCalls calls(*floorSetup);
    callCount = calls.calls();
    floor = calls.makeAgain(*floorSetup, threads);
    for (int run = 0; run < 4; ++run)
      floor = std::min(floor, calls.makeAgain(*floorSetup, threads));
  }
  double load[1] = {0.0};
  getloadavg(load, 1);
  std::printf(
      "%s edit, %dx%d, %d threads, load %.1f: first render %.0f ms (%llu rays); re-render median "
      "%.1f ms, fastest %.1f ms (%llu rays); floor %.1f ms (%llu calls); record %.1f MiB, %llu "
      "rays, %.1f B a ray\n",
      roughness ? "roughness" : "ramp", description.render.width, description.render.height,
      threads, load[0], first.milliseconds, static_cast<unsigned long long>(first.rays),
      median(times), *std::min_element(times.begin(), times.end()),
      static_cast<unsigned long long>(rays), floor * 1e3,
      static_cast<unsigned long long>(callCount), static_cast<double>(record.bytes()) / (1 << 20),
      static_cast<unsigned long long>(record.countRays()),
      static_cast<double>(record.bytes()) / static_cast<double>(record.countRays()));
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
