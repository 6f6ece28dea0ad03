// nqpreview --serve as a command: the one line it prints, the warning of
// --bind, the record's budget --record-memory gives, a clean stop on
// SIGINT and SIGTERM, and the session a run on the same scene resumes.
// Every run keeps its session in a state folder of the test's own
// (XDG_STATE_HOME), so that no test sees another's session or the user's.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "liveTesting.h"
#include "preview/live/stateFile.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

// Runs nqpreview as a child process and judges it by what it printed, the status it served and how
// it ended. serveAndStop starts the child, takes address and token from its first line, asks for
// the status over HTTP, sends the signal and gathers the rest in a Served. Commands expected to
// end by themselves go through runNqpreview instead, as they need no signal. The runs through
// serveAndStop ask for port 0, so the system picks a free port and the printed URL is where it is
// learned.
const std::string kScene = NQ_EXAMPLES_DIR "/default.mi";

struct Served {
  // Stays -1 when the pipes or the process could not be made; a child killed by a signal gives 128
  // plus the signal's number.
  int exitCode = -1;
  std::string printed;  // stdout
  std::string errors;   // stderr
  std::string status;   // the body of /api/status, as the server first answered
};

// Starts nqpreview with the arguments, waits for its first line on stdout,
// asks the server for its status with the printed URL's token, sends the
// signal and collects the rest.
Served serveAndStop(const std::vector<std::string>& arguments, int signal) {
  ServedCommand command(arguments);
  Served served;
  served.printed = command.address() + "\n";
  if (HttpClient* client = command.client()) {
    const Result status = client->get("/api/status");
    if (!status || status->status != 200) {
      served.printed += "(no status)\n";
    } else {
      served.status = status->body;
    }
  }
  const ServedCommand::Ended ended = command.stop(signal);
  served.printed += ended.printed;
  served.errors = ended.errors;
  served.exitCode = ended.exitCode;
  return served;
}

class ServeCommand : public ::testing::Test {
 protected:
  void SetUp() override { freshStateFolder(); }
  // Runs from now on keep their sessions in a folder no run has used.
  void freshStateFolder() {
    folder_ = scratch_.path() / ("state" + std::to_string(++folders_));
    setenv("XDG_STATE_HOME", folder_.c_str(), 1);
  }
  const std::filesystem::path& stateFolder() const { return folder_; }

 private:
  ScratchDirectory scratch_;
  std::filesystem::path folder_;
  int folders_ = 0;
};

TEST_F(ServeCommand, PrintsOneLineWithTheUrlAndStopsCleanly) {
  const std::regex url(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}\n)");
  for (const int signal : {SIGINT, SIGTERM}) {
    freshStateFolder();
    const Served served =
        serveAndStop({kScene, "--serve", "--port", "0", "--library", NQ_SHADER_PATH}, signal);
    EXPECT_EQ(served.exitCode, 0) << served.errors;
    EXPECT_TRUE(std::regex_match(served.printed, url)) << served.printed;
    EXPECT_EQ(served.errors, "");
  }
}

TEST_F(ServeCommand, BindWarnsThatAnyoneWhoReachesThePortMayUseIt) {
  const Served served = serveAndStop(
      {kScene, "--serve", "--port", "0", "--bind", "127.0.0.1", "--library", NQ_SHADER_PATH},
      SIGINT);
  EXPECT_EQ(served.exitCode, 0);
  EXPECT_TRUE(std::regex_match(served.printed,
                               std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}\n)")))
      << served.printed;
  EXPECT_TRUE(std::regex_match(
      served.errors, std::regex("nqpreview: warning: listening on 127\\.0\\.0\\.1 port [0-9]+: "
                                "anyone who can reach that port and knows the token can use this "
                                "server\n")))
      << served.errors;
}

// The page is where a faulty scene is mended: the server stays.
TEST_F(ServeCommand, AFaultySceneFileServesThePageWithAWarning) {
  const ScratchDirectory scratch;
  const std::string file =
      scratch.write("faulty.mi", sceneText("shader \"m\" \"nq_rampReflection\" (\"samples\" x)\n"))
          .string();
  const Served served =
      serveAndStop({file, "--serve", "--port", "0", "--library", NQ_SHADER_PATH}, SIGINT);
  EXPECT_EQ(served.exitCode, 0) << served.errors;
  EXPECT_TRUE(std::regex_match(served.printed,
                               std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}\n)")))
      << served.printed;
  EXPECT_EQ(served.errors.rfind("nqpreview: warning: " + file + ": 2:", 0), 0u) << served.errors;
  EXPECT_NE(served.errors.find("the page opens on the default scene"), std::string::npos);
}

// A run on the scene of the run before resumes its session, token and all,
// and says so; --fresh, another scene and no folder to keep it in draw a
// new token.
TEST_F(ServeCommand, ARunResumesTheSessionOfItsSceneAndFreshStartsAnew) {
  const ScratchDirectory scratch;
  const std::string other = scratch.write("other.mi", fileBytes(kScene)).string();
  const std::vector<std::string> serve = {"--serve", "--port", "0", "--library", NQ_SHADER_PATH};
  const auto run = [&serve](const std::string& scene, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{scene};
    arguments.insert(arguments.end(), serve.begin(), serve.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Served served = serveAndStop(arguments, SIGTERM);
    EXPECT_EQ(served.exitCode, 0) << served.errors;
    return std::pair(served.printed.substr(served.printed.find("token=") + 6), served.errors);
  };
  const auto [first, quiet] = run(kScene);
  EXPECT_EQ(quiet, "");
  const std::string file = live::stateFileOf(stateFolder() / "nqpreview", kScene).string();
  const auto [again, resumed] = run(kScene);
  EXPECT_EQ(again, first);
  EXPECT_EQ(resumed, "nqpreview: resuming the session of " + kScene + " kept in " + file +
                         " at revision 0 (--fresh starts from the file)\n");
  const auto [elsewhere, quietToo] = run(other);
  EXPECT_NE(elsewhere, first);
  EXPECT_EQ(quietToo, "");
  const auto [fresh, setAside] = run(kScene, {"--fresh"});
  EXPECT_NE(fresh, first);
  EXPECT_EQ(setAside.rfind("nqpreview: the session kept for " + kScene + " is set aside as ", 0),
            0u)
      << setAside;
  EXPECT_NE(setAside.find(" (--fresh); this run starts from the file\n"), std::string::npos);
  EXPECT_EQ(run(kScene).first, fresh);

  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", "", 1);
  setenv("HOME", "", 1);
  const auto [unkept, warned] = run(kScene);
  setenv("HOME", home.c_str(), 1);
  EXPECT_NE(unkept, fresh);
  EXPECT_EQ(warned,
            "nqpreview: warning: neither XDG_STATE_HOME nor HOME names a folder: the session ends "
            "with this run\n");
}

TEST_F(ServeCommand, APortInUseIsAFaultAndLonelyOptionsAreRefused) {
  // The port nqpreview is asked for is taken by a server of this test.
  RunningServer holder(liveSetup(kScene));
  const CommandResult taken = runNqpreview(
      {kScene, "--serve", "--port", std::to_string(holder.port()), "--library", NQ_SHADER_PATH});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.errors.find("cannot listen on 127.0.0.1 port " + std::to_string(holder.port())),
            std::string::npos)
      << taken.errors;
  for (const char* lonely : {"--port", "--bind", "--record-memory"}) {
    const CommandResult alone = runNqpreview({kScene, lonely, "1"});
    EXPECT_EQ(alone.exitCode, 2) << lonely;
  }
  EXPECT_EQ(runNqpreview({kScene, "--fresh"}).exitCode, 2);
  // The server writes no file: an image asked for would never come.
  for (const char* file : {"-o", "--swatch"}) {
    const CommandResult refused = runNqpreview({kScene, "--serve", file, "out.png"});
    EXPECT_EQ(refused.exitCode, 2) << file;
    EXPECT_NE(refused.errors.find("excludes"), std::string::npos) << refused.errors;
  }
}

// --record-memory is the session's budget in MiB, as its status gives it;
// a value that is no whole number of MiB from 0 to 1 TiB is refused.
TEST_F(ServeCommand, RecordMemoryIsTheSessionsBudgetInMiB) {
  const struct {
    std::vector<std::string> options;
    std::uint64_t budget;
  } budgets[] = {
      {{}, std::uint64_t{3072} << 20},
      {{"--record-memory", "0"}, 0},
      {{"--record-memory", "3"}, std::uint64_t{3} << 20},
      {{"--record-memory", "1048576"}, std::uint64_t{1} << 40},
  };
  for (const auto& c : budgets) {
    std::vector<std::string> arguments{kScene, "--serve",   "--port",
                                       "0",    "--library", NQ_SHADER_PATH};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Served served = serveAndStop(arguments, SIGINT);
    EXPECT_EQ(served.exitCode, 0) << served.errors;
    const json status = json::parse(served.status.empty() ? "{}" : served.status);
    ASSERT_TRUE(status.contains("record")) << served.printed;
    EXPECT_EQ(status["record"]["budget"], c.budget) << c.budget;
  }
  for (const char* refused : {"-1", "1048577", "1.5", "x", ""}) {
    const CommandResult result = runNqpreview({kScene, "--serve", "--record-memory", refused});
    EXPECT_EQ(result.exitCode, 2) << refused;
    EXPECT_EQ(result.errors.rfind("--record-memory: ", 0), 0u) << refused << ": " << result.errors;
  }
}

}  // namespace
}  // namespace nqp::testing
