// The live page's loop: from a parameter change (PUT /api/document) to the
// first complete pass (GET /api/render, PNG and all), and to the full
// refinement, on the default scene at the page's default size (the command
// line's: 640x480, 16 samples per pixel, depth 4), at all threads and at one.
// The server runs in this process on a free port and is called over HTTP as
// the page calls it.
//
//   nq_live_bench [EDITS]    edits per thread count, 10 by default
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "preview/live/document.h"
#include "preview/live/liveServer.h"
#include "preview/stage/render.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timings {
  std::vector<double> firstPass, refinement;
};

// The revision and pass of an answer, as the next `after`.
std::string passOf(const httplib::Result& answer) {
  return answer->get_header_value("X-NQ-Revision") + "." + answer->get_header_value("X-NQ-Pass");
}

Timings measure(int threads, int edits) {
  nqp::Options options;
  options.shading.sceneFile = NQ_EXAMPLES_DIR "/default.mi";
  options.shading.library = NQ_SHADER_PATH;
  options.shading.probeProgram = NQ_NQPREVIEW;
  options.shading.helpersFile = NQ_HELPERS_FILE;
  options.shading.includeDirectories = {NQ_SHADER_DIR};
  options.render.threads = threads;
  nqp::live::LiveServer server(options);
  const int port = server.listen("127.0.0.1", 0);
  std::thread serving([&server] { server.serve(); });
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"X-NQ-Token", server.token()}});
  client.set_read_timeout(600, 0);

  nqp::live::Json document = nqp::live::Json::parse(client.Get("/api/document")->body);
  nqp::live::Json& arguments = document["scene"]["instances"][0]["arguments"];
  Timings timings;
  // The first edit warms the caches up and is not counted.
  for (int edit = 0; edit <= edits; ++edit) {
    arguments["roughness"] = 0.05 + 0.01 * edit;
    const Clock::time_point start = Clock::now();
    const httplib::Result put = client.Put(
        "/api/document", nqp::live::Json{{"scene", document["scene"]}}.dump(), "application/json");
    if (!put || put->status != 200) std::abort();
    const std::string revision = nqp::live::Json::parse(put->body)["revision"].dump();
    httplib::Result pass = client.Get("/api/render?after=" + revision + ".0");
    if (!pass || pass->status != 200) std::abort();
    const double first = millisecondsSince(start);
    while (pass->get_header_value("X-NQ-Samples") != pass->get_header_value("X-NQ-Target")) {
      pass = client.Get("/api/render?after=" + passOf(pass));
      if (!pass || pass->status != 200) std::abort();
    }
    if (edit > 0) {
      timings.firstPass.push_back(first);
      timings.refinement.push_back(millisecondsSince(start));
    }
  }
  server.stop();
  serving.join();
  return timings;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) try {
  const int edits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::printf(
      "edit -> first pass (1 spp) and -> full refinement (16 spp), 640x480, default scene, "
      "%d edits each\n",
      edits);
  for (const int threads : {nqp::threadCount(0), 1}) {
    const Timings t = measure(threads, threads == 1 ? std::min(edits, 3) : edits);
    std::printf(
        "%2d threads: first pass median %.1f ms (min %.1f), full refinement median %.0f ms\n",
        threads, median(t.firstPass), *std::min_element(t.firstPass.begin(), t.firstPass.end()),
        median(t.refinement));
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
