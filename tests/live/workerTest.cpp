// A build that crashes or hangs in its shader call takes the render worker
// down, never the server: status and page requests are answered all along,
// the status says which build did what, the last build that did not fail
// renders on (and edits with it), and the failed build is not loaded again
// until its file changes. The server's own process never maps a build.
// SIGTERM ends the server and its worker within two seconds, whatever the
// worker is doing, leaving no process and no file behind. The faulty builds
// are the library's own source with one line added (faultyBuild.cmake).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "liveTesting.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct FaultyBuild {
  const char* name;
  const char* file;
  const char* did;  // as the status tells of it
  bool hangs;       // its worker hangs until the watchdog stops it
};

const FaultyBuild kFaultyBuilds[] = {
    {"a build that traps", NQ_TEST_TRAP_BUILD, "crashed (SIGILL) in a shader call", false},
    {"a build that loops", NQ_TEST_LOOP_BUILD,
     "made no progress for 1 s in a shader call and was stopped", true},
};

// "12:03:10" of a build as the status names it: of the build in use, and of
// the library's file now, in UTC.
std::string timeOfDay(const json& status) {
  const std::string modified = status["library"]["modified"];
  return modified.substr(modified.find(' ') + 1);
}
std::string timeOfDay(const fs::path& library) {
  struct stat file {};
  stat(library.c_str(), &file);
  std::tm parts{};
  gmtime_r(&file.st_mtim.tv_sec, &parts);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &parts);
  return text;
}

// Whether any mapping of this process is of the file or has the name.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(RenderWorker, AFaultyBuildTakesTheWorkerDownAndTheLastGoodBuildRendersOn) {
  for (const FaultyBuild& faulty : kFaultyBuilds) {
    SCOPED_TRACE(faulty.name);
    const ScratchDirectory scratch;
    live::SessionSetup options = setupWithLibraryIn(scratch.path());
    options.stage.render.threads = 2;
    options.shading.libraryWaits.stall = std::chrono::milliseconds(1000);
    const fs::path library = options.shading.library;
    const TemporaryFolder temporary(scratch.path() / "tmp");
    RunningServer server(options);
    server.client().setReadTimeout(std::chrono::seconds(5));
    const std::string picture = server.finalPass();
    const json good = server.getJson("/api/status");

    replaceLibrary(library, fileBytes(faulty.file));
    // Answered all along: while the faulty build is in use, while the
    // worker that runs it ends, and after.
    bool faultyInUse = false;
    std::thread swatch;
    Result swatched;
    json status = good;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         status["buildError"].is_null() && Clock::now() < deadline;) {
      const Result page = server.client().get("/");
      ASSERT_TRUE(page && page->status == 200);
      status = server.getJson("/api/status");
      if (status["library"]["modified"] != good["library"]["modified"] && !faultyInUse) {
        faultyInUse = true;
        // A request the worker cannot answer while it hangs waits apart.
        swatch = std::thread([&] { swatched = server.client().get("/api/swatch"); });
      }
    }
    if (swatch.joinable()) swatch.join();
    ASSERT_TRUE(status["buildError"].is_string()) << status.dump();
    EXPECT_EQ(status["library"]["modified"], good["library"]["modified"]) << status.dump();
    EXPECT_EQ(status["buildError"], "the library build of " + timeOfDay(library) + " " +
                                        faulty.did + "; the build of " + timeOfDay(good) +
                                        " is in use");
    if (faulty.hangs) {
      EXPECT_TRUE(faultyInUse) << "the server answered while the worker hung";
      ASSERT_TRUE(swatched);
      EXPECT_TRUE(swatched->status == 200 || swatched->status == 503) << swatched->status;
    }

    // The last good build renders the document as before, and edits.
    EXPECT_TRUE(server.finalPass() == picture);
    EXPECT_EQ(server.put("/api/document", json::object()).first, 200);
    EXPECT_TRUE(server.finalPass() == picture);
    const json after = server.getJson("/api/status");
    EXPECT_EQ(after["library"]["modified"], good["library"]["modified"]) << "not loaded again";
    EXPECT_EQ(after["buildError"], status["buildError"]);

    // A new build on the file is loaded, and the fault is past.
    replaceLibrary(library, fileBytes(NQ_SHADER_PATH));
    json reloaded = after;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         reloaded["library"]["modified"] == after["library"]["modified"] &&
         Clock::now() < deadline;) {
      reloaded = server.getJson("/api/status");
    }
    EXPECT_TRUE(reloaded["buildError"].is_null()) << reloaded.dump();
    EXPECT_TRUE(server.finalPass() == picture);

    EXPECT_FALSE(mapped(library.string())) << "the server maps the library";
    EXPECT_FALSE(mapped("nq_rampReflection build")) << "the server maps a build";
    EXPECT_TRUE(temporary.empty());
  }
}

// Whether the process has ended within the time, watched through a
// descriptor of its own (it is no child of this process).
bool endsWithin(pid_t process, std::chrono::milliseconds time) {
  const int watched = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
  if (watched < 0) return true;  // gone already
  pollfd ended{watched, POLLIN, 0};
  const bool done = poll(&ended, 1, static_cast<int>(time.count())) == 1;
  close(watched);
  return done;
}

// nqpreview --serve with a faulty build: while the looping build hangs its
// worker, or once the trapping build's worker has been started again,
// SIGTERM or SIGINT ends the server and every process it started within
// two seconds, with exit code 0, and nothing is left in the temporary
// folder. The worker is allowed the default stall time, so that the
// looping build still loops when the signal comes.
TEST(RenderWorker, AStopSignalEndsTheServerAndItsWorkerWhateverTheWorkerDoes) {
  for (const FaultyBuild& faulty : kFaultyBuilds) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(faulty.name) + ", " + sigabbrev_np(signal));
      const ScratchDirectory scratch;
      const live::SessionSetup options = setupWithLibraryIn(scratch.path());
      const TemporaryFolder temporary(scratch.path() / "tmp");
      setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
      const std::string scene = std::string(NQ_EXAMPLES_DIR) + "/default.mi";
      ServedCommand command({scene, "--serve", "--port", "0", "--library",
                             options.shading.library.string(), "-W", "48", "-H", "32", "-t", "2"});
      ASSERT_NE(command.client(), nullptr) << command.address();
      const auto status = [&] {
        const Result answer = command.client()->get("/api/status");
        return answer && answer->status == 200 ? json::parse(answer->body) : json();
      };
      const json good = status();
      replaceLibrary(options.shading.library, fileBytes(faulty.file));
      for (const auto deadline = Clock::now() + std::chrono::seconds(30);
           Clock::now() < deadline;) {
        const json now = status();
        if (faulty.hangs ? now["library"]["modified"] != good["library"]["modified"]
                         : now["buildError"].is_string()) {
          break;
        }
      }
      const std::vector<pid_t> started = childrenOf(command.pid());
      EXPECT_FALSE(started.empty()) << "the server's worker";
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      const auto left = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      };
      kill(command.pid(), signal);
      EXPECT_TRUE(endsWithin(command.pid(), left()));
      for (const pid_t child : started) EXPECT_TRUE(endsWithin(child, left())) << child;
      const ServedCommand::Ended ended = command.stop(signal);
      EXPECT_EQ(ended.exitCode, 0) << ended.errors;
      EXPECT_TRUE(temporary.empty());
    }
  }
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace nqp::testing
