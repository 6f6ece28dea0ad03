// The live page's loop: from an edit to its first picture, to its first
// pass at the stage's size and to the full refinement, on the default scene
// at the page's default size (the command line's: 640x480, 16 samples per
// pixel, depth 4), with the sphere and with a mesh of about 2 million
// triangles (a finely tessellated sphere, written to a temporary OBJ file),
// and the ramp edit at 1920x1080 too.
// Three edits: roughness (moves rays: re-traced), a ramp key moved (shading
// only: re-shaded from the record of the last render's rays) and the ground
// switched (the stage built again). The live session is called directly,
// with no socket, and the roughness edit over HTTP as well. After each
// refinement, the record's memory and the share of the frame's samples it
// holds, as the session's status gives them. Beside a re-shade's
// refinement, the floor: the time the library calls of the edited
// document's render take by themselves, every call made again with the
// answers it got recorded (libraryCalls.h), no ray traced and no record
// walked.
//
// The first picture is whatever pass comes first (a coarse one where the
// refinement makes one); the first full-size pass is the first whose
// picture has the stage's size, so that the figures read alike for a
// refinement with and without coarse passes.
//
// What a roughness edit adds to its first full-size pass is edit -> that
// pass less the same 1-sample pass rendered directly, as the command line
// renders it (the stage, camera and context built beforehand): an edit
// builds nothing, so that it adds as little with the mesh as with the
// sphere.
//
//   nq_live_bench [EDITS [RINGS]]
//     EDITS  edits per stage, edit and thread count, 10 by default (3 at
//            most at one thread)
//     RINGS  the mesh's latitude bands, 1000 by default: 2 * RINGS * (RINGS
//            - 1) triangles; a brief run may ask for fewer
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/libraryCalls.h"
#include "bench/sphereObj.h"
#include "preview/live/session.h"
#include "preview/renderer/render.h"
#include "preview/renderer/renderSetup.h"
#include "preview/serve/liveServer.h"
#include "tests/support/builtShading.h"
#include "tests/support/httpClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Reads through more memory than the caches hold, so that each measured
// pass starts from caches emptied alike: the mesh's scene is larger than
// they are, and the pass right after another stage's would find it evicted
// where the other found it warm.
void evictCaches() {
  static std::vector<unsigned char> buffer(std::size_t{256} << 20, 1);
  unsigned sum = 0;
  for (std::size_t i = 0; i < buffer.size(); i += 64) sum += buffer[i]++;
  if (sum == 0) std::abort();
}

struct Timings {
  std::vector<double> firstPicture;  // edit -> first pass, coarse or not
  std::vector<double> firstPass;     // edit -> first pass at the stage's size
  std::vector<double> direct;        // that pass rendered directly
  std::vector<double> added;         // their difference, edit by edit
  std::vector<double> refinement;
  std::vector<double> recordMiB;  // the record of the rays, once refined
  std::vector<double> recorded;   // the share of the frame's samples it holds
  std::vector<double> floor;      // the library calls of the refined document alone
};

// Edit number k of a kind: changes the document as the page would.
using Edit = void (*)(nqp::live::Json& document, int k);

void roughnessEdit(nqp::live::Json& document, int k) {
  document["scene"]["instances"][0]["arguments"]["roughness"] = 0.05 + 0.01 * k;
}

// Key 1 of the ramp, as a drag moves it.
void rampEdit(nqp::live::Json& document, int k) {
  document["scene"]["instances"][0]["arguments"]["ramp"][1]["position"] = 0.5 - 0.01 * k;
}

void groundEdit(nqp::live::Json& document, int k) { document["stage"]["ground"] = k % 2 == 0; }

nqp::live::SessionSetup benchSetup(const nqp::StageSettings& objects, int threads, int width,
                                   int height) {
  nqp::live::SessionSetup setup;
  setup.shading = nqp::testing::builtShading(NQ_EXAMPLES_DIR "/default.mi");
  setup.stage.objects = objects;
  setup.stage.render.threads = threads;
  setup.stage.render.width = width;
  setup.stage.render.height = height;
  return setup;
}

// What the record of the last render's rays holds.
double recordMiB(const nqp::live::Session& session) {
  return session.status()["record"]["bytes"].get<double>() / (1 << 20);
}

// The share of the frame's samples the record holds.
double recordedShare(const nqp::live::Session& session) {
  const nqp::live::Json record = session.status()["record"];
  const auto frame = record["frameSamples"].get<double>();
  return frame > 0 ? record["samples"].get<double>() / frame : 0.0;
}

// The render of the edited instance (its text, as the edit answers it) on
// the kept stage.
nqp::RenderSetup editedSetup(const nqp::live::SessionSetup& setup, const nqp::StageFiles& files,
                             const nqp::RenderSetup& kept, const std::string& text,
                             const std::filesystem::path& folder) {
  const std::filesystem::path scene = folder / "edited.mi";
  if (std::FILE* file = std::fopen(scene.c_str(), "w")) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  nqp::ShadingSetup shading = setup.shading;
  shading.sceneFile = scene;
  return nqp::setUpRender(setup.stage, files, std::make_shared<const nqp::BoundShaders>(shading),
                          &kept);
}

// The library calls of the edited document's render by themselves: the
// fastest of three.
double libraryCallsAlone(const nqp::live::SessionSetup& setup, const nqp::StageFiles& files,
                         const nqp::RenderSetup& kept, const std::string& text,
                         const std::filesystem::path& folder) {
  const nqp::RenderSetup render = editedSetup(setup, files, kept, text, folder);
  const nqp::bench::LibraryCalls calls(render);
  const int threads = nqp::threadCount(setup.stage.render.threads);
  double fastest = calls.makeAgain(render, threads);
  for (int run = 0; run < 2; ++run) fastest = std::min(fastest, calls.makeAgain(render, threads));
  return fastest * 1e3;
}

// The first pass of the edited instance rendered directly; the stage,
// camera and context are built beforehand.
double directFirstPass(const nqp::live::SessionSetup& setup, const nqp::StageFiles& files,
                       const nqp::RenderSetup& kept, const std::string& text,
                       const std::filesystem::path& folder) {
  const nqp::RenderSetup render = editedSetup(setup, files, kept, text, folder);
  const nqp::RenderSettings& settings = setup.stage.render;
  const Clock::time_point start = Clock::now();
  nqp::SampleSums sums(settings.width, settings.height);
  nqp::renderPass(render.context, settings, {0, 1}, sums);
  const nqp::Image image = sums.average(1);
  const double milliseconds = millisecondsSince(start);
  if (image.pixels.empty()) std::abort();
  return milliseconds;
}

// Edits through the session, each followed to its full refinement; the
// direct pass only for `direct` (its setup is built from the edited text),
// the library calls alone only for `floor`.
Timings measureSession(const nqp::live::SessionSetup& setup, Edit change, bool direct, bool floor,
                       int edits, const std::filesystem::path& folder) {
  const nqp::StageFiles files = nqp::readStageFiles(setup.stage);
  const nqp::RenderSetup kept = nqp::setUpRender(
      setup.stage, files, std::make_shared<const nqp::BoundShaders>(setup.shading));
  nqp::live::Session session(setup);
  nqp::live::Json document = session.document();
  document.erase("revision");
  document.erase("text");
  const int width = setup.stage.render.width;
  Timings timings;
  // The first edit warms the caches up and is not counted.
  Clock::time_point lastEdit = Clock::now();
  for (int edit = 0; edit <= edits; ++edit) {
    change(document, edit);
    evictCaches();
    // Each edit on its own, as an artist's single change: edits closer
    // together are a hand dragging, whose revisions wait for the next.
    std::this_thread::sleep_until(lastEdit + 2 * nqp::live::Refinement::kFastEdits);
    const Clock::time_point start = lastEdit = Clock::now();
    const nqp::live::Json answer = session.edit(document);
    const auto revision = answer["revision"].get<std::uint64_t>();
    std::optional<nqp::live::RefinedPass> pass = session.passAfter(revision, 0, seconds(600));
    if (!pass || pass->revision != revision) std::abort();
    const double picture = millisecondsSince(start);
    while (pass->image->width != width) {
      pass = session.passAfter(pass->revision, pass->pass, seconds(600));
      if (!pass) std::abort();
    }
    const double first = millisecondsSince(start);
    while (pass->samples != pass->target) {
      pass = session.passAfter(pass->revision, pass->pass, seconds(600));
      if (!pass) std::abort();
    }
    const double refinement = millisecondsSince(start);
    const std::string text = answer["text"].get<std::string>();
    const double alone = direct ? directFirstPass(setup, files, kept, text, folder) : 0.0;
    if (edit > 0) {
      timings.firstPicture.push_back(picture);
      timings.firstPass.push_back(first);
      timings.direct.push_back(alone);
      timings.added.push_back(first - alone);
      timings.refinement.push_back(refinement);
      timings.recordMiB.push_back(recordMiB(session));
      timings.recorded.push_back(recordedShare(session));
      // Once: it is the same work for every edit of the kind.
      if (floor && timings.floor.empty()) {
        timings.floor.push_back(libraryCallsAlone(setup, files, kept, text, folder));
      }
    }
  }
  return timings;
}

// The revision and pass of an answer, as the next `after`.
std::string passOf(const nqp::testing::Result& answer) {
  return answer->header("X-NQ-Revision") + "." + answer->header("X-NQ-Pass");
}

// Roughness edits over HTTP: PUT, then the first full-size pass's PNG (a
// coarse pass is marked X-NQ-Coarse).
std::vector<double> measureHttp(const nqp::live::SessionSetup& setup, int edits) {
  nqp::serve::LiveServer server(setup);
  const int port = server.start("127.0.0.1", 0);
  nqp::testing::HttpClient client("127.0.0.1", port);
  client.setDefaultHeaders({{"X-NQ-Token", server.token()}});
  client.setReadTimeout(seconds(600));

  nqp::live::Json document = nqp::live::Json::parse(client.get("/api/document")->body);
  nqp::live::Json& arguments = document["scene"]["instances"][0]["arguments"];
  std::vector<double> firstPass;
  for (int edit = 0; edit <= edits; ++edit) {
    arguments["roughness"] = 0.05 + 0.01 * edit;
    evictCaches();
    const Clock::time_point start = Clock::now();
    const nqp::testing::Result put = client.put(
        "/api/document", nqp::live::Json{{"scene", document["scene"]}}.dump(), "application/json");
    if (!put || put->status != 200) std::abort();
    const std::string revision = nqp::live::Json::parse(put->body)["revision"].dump();
    nqp::testing::Result pass = client.get("/api/render?after=" + revision + ".0");
    if (!pass || pass->status != 200) std::abort();
    while (!pass->header("X-NQ-Coarse").empty()) {
      pass = client.get("/api/render?after=" + passOf(pass));
      if (!pass || pass->status != 200) std::abort();
    }
    if (edit > 0) firstPass.push_back(millisecondsSince(start));
    while (pass->header("X-NQ-Samples") != pass->header("X-NQ-Target")) {
      pass = client.get("/api/render?after=" + passOf(pass));
      if (!pass || pass->status != 200) std::abort();
    }
  }
  server.stop();
  return firstPass;
}

// A folder of its own under the temporary one, removed at the end.
class Scratch {
 public:
  Scratch()
      : path_(std::filesystem::temp_directory_path() /
              ("nq_live_bench." + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

double loadAverage() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

}  // namespace

int main(int argc, char** argv) try {
  const int edits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const Scratch scratch;
  const std::filesystem::path obj = scratch.path() / "sphere2M.obj";
  const int rings = argc > 2 ? std::max(3, std::atoi(argv[2])) : 1000;
  bench::writeSphereObj(obj, {rings, rings, false, true});

  nqp::StageSettings sphere;
  nqp::StageSettings mesh;
  mesh.object = "mesh";
  mesh.objectFile = obj.string();
  // Each edit named with what the session does for it.
  const struct {
    const char* name;
    Edit change;
  } kinds[] = {{"roughness: re-traced", roughnessEdit},
               {"ramp key: re-shaded", rampEdit},
               {"ground: new stage", groundEdit}};
  const bool everyKind[] = {true, true, true};
  const bool rampOnly[] = {false, true, false};
  const struct {
    const char* name;
    nqp::StageSettings objects;
    int threads;
    int width, height;
    const bool* kinds;
  } runs[] = {
      {"sphere", sphere, nqp::threadCount(0), 640, 480, everyKind},
      {"mesh", mesh, nqp::threadCount(0), 640, 480, everyKind},
      {"sphere", sphere, 1, 640, 480, everyKind},
      {"sphere", sphere, nqp::threadCount(0), 1920, 1080, rampOnly},
  };
  std::printf(
      "16 spp, default scene, %d edits of each kind (3 at 1 thread); the mesh has %d triangles; "
      "the record of the rays within %zu MiB; medians in ms (library calls alone: the fastest of "
      "3); load average %.1f\n",
      edits, 2 * rings * (rings - 1), nqp::live::SessionSetup{}.recordBudget >> 20, loadAverage());
  std::printf("%-8s %7s %9s %-20s %9s %11s %9s %9s %9s %9s %10s %10s %10s\n", "stage", "threads",
              "size", "edit", "->picture", "->full pass", "direct", "adds", "calls", "recorded",
              "->refined", "record MiB", "HTTP full");
  for (const auto& run : runs) {
    const int count = run.threads == 1 ? std::min(edits, 3) : edits;
    const nqp::live::SessionSetup setup =
        benchSetup(run.objects, run.threads, run.width, run.height);
    const std::string size = std::to_string(run.width) + "x" + std::to_string(run.height);
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      if (!run.kinds[k]) continue;
      const auto& kind = kinds[k];
      const bool roughness = kind.change == roughnessEdit;
      const bool reshaded = kind.change == rampEdit;
      const Timings t =
          measureSession(setup, kind.change, roughness, reshaded, count, scratch.path());
      std::printf("%-8s %7d %9s %-20s %9.1f %11.1f", run.name, run.threads, size.c_str(), kind.name,
                  median(t.firstPicture), median(t.firstPass));
      if (roughness) {
        std::printf(" %9.1f %9.1f", median(t.direct), median(t.added));
      } else {
        std::printf(" %9s %9s", "", "");
      }
      if (reshaded) {
        std::printf(" %9.1f %8.0f%%", t.floor.front(), 100.0 * median(t.recorded));
      } else {
        std::printf(" %9s %9s", "", "");
      }
      std::printf(" %10.0f %10.0f", median(t.refinement), median(t.recordMiB));
      if (roughness) std::printf(" %10.1f", median(measureHttp(setup, count)));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
