// nqpreview --serve as a command: the one line it prints, the warning of
// --bind, the record's budget --record-memory gives, and a clean stop on
// SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "liveTesting.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

const std::string kScene = NQ_EXAMPLES_DIR "/default.mi";

struct Served {
  int exitCode = -1;
  std::string printed;  // stdout
  std::string errors;   // stderr
  std::string status;   // the body of /api/status, as the server first answered
};

std::string readAll(int descriptor) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(descriptor, buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Starts nqpreview with the arguments, waits for its first line on stdout,
// asks the server for its status with the printed URL's token, sends the
// signal and collects the rest.
Served serveAndStop(const std::vector<std::string>& arguments, int signal) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> all{NQ_NQPREVIEW};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, NQ_NQPREVIEW, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  Served served;
  if (spawned != 0) return served;
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  served.printed = line + "\n";
  const std::smatch parts = [&line] {
    std::smatch m;
    std::regex_match(line, m, std::regex(R"(http://([0-9.]+):([0-9]+)/\?token=([0-9a-f]+))"));
    return m;
  }();
  if (parts.size() == 4) {
    HttpClient client(parts[1].str(), std::stoi(parts[2].str()));
    const Result status = client.get("/api/status", {{"X-NQ-Token", parts[3].str()}});
    if (!status || status->status != 200) {
      served.printed += "(no status)\n";
    } else {
      served.status = status->body;
    }
  }
  kill(child, signal);
  served.printed += readAll(out[0]);
  served.errors = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  served.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return served;
}

TEST(ServeCommand, PrintsOneLineWithTheUrlAndStopsCleanly) {
  const std::regex url(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32}\n)");
  for (const int signal : {SIGINT, SIGTERM}) {
    const Served served =
        serveAndStop({kScene, "--serve", "--port", "0", "--library", NQ_SHADER_PATH}, signal);
    EXPECT_EQ(served.exitCode, 0) << served.errors;
    EXPECT_TRUE(std::regex_match(served.printed, url)) << served.printed;
    EXPECT_EQ(served.errors, "");
  }
}

TEST(ServeCommand, BindWarnsThatAnyoneWhoReachesThePortMayUseIt) {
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
TEST(ServeCommand, AFaultySceneFileServesThePageWithAWarning) {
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

TEST(ServeCommand, TwoRunsHaveTwoTokensAndAPortInUseIsAFault) {
  const Served first =
      serveAndStop({kScene, "--serve", "--port", "0", "--library", NQ_SHADER_PATH}, SIGTERM);
  const Served second =
      serveAndStop({kScene, "--serve", "--port", "0", "--library", NQ_SHADER_PATH}, SIGTERM);
  const auto token = [](const std::string& printed) {
    return printed.substr(printed.find("token=") + 6);
  };
  EXPECT_NE(token(first.printed), token(second.printed));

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
  // The server writes no file: an image asked for would never come.
  for (const char* file : {"-o", "--swatch"}) {
    const CommandResult refused = runNqpreview({kScene, "--serve", file, "out.png"});
    EXPECT_EQ(refused.exitCode, 2) << file;
    EXPECT_NE(refused.errors.find("excludes"), std::string::npos) << refused.errors;
  }
}

// --record-memory is the session's budget in MiB, as its status gives it;
// a value that is no whole number of MiB from 0 to 1 TiB is refused.
TEST(ServeCommand, RecordMemoryIsTheSessionsBudgetInMiB) {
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
