/*
 * Runs the live server for tests either inside the test process or as a spawned command, and holds
 * the helpers both kinds of test use. In process, the client is built from the port that starting
 * the server returns and from the server's token; for the command, both are parsed from its first
 * printed line. Rendered passes come back as PNG bytes, which can be decoded into vectors that
 * compare directly. Other helpers swap the shader library under a session, redirect TMPDIR and
 * list child processes through /proc.
 */
#include "liveTesting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/preview/previewTesting.h"
#include "tests/support/builtShading.h"

namespace nqp::testing {

live::SessionSetup liveSetup(const std::string& sceneFile) {
  live::SessionSetup options;
  options.shading = builtShading(sceneFile);
  options.stage.render.width = 48;
  options.stage.render.height = 32;
  options.stage.render.samplesPerPixel = 4;
  return options;
}

// Members are initialised in the order the class declares them, and each needs the one before: the
// server must exist to be started, and its port must be known before the client is built.
RunningServer::RunningServer(const live::SessionSetup& options, server::ServerLimits limits,
                             const serve::Keeping& keeping)
    : server_(options, limits, keeping),
      port_(server_.start("127.0.0.1", 0)),
      client_("127.0.0.1", port_) {
  client_.setDefaultHeaders({{"X-NQ-Token", server_.token()}});
  client_.setReadTimeout(std::chrono::seconds(30));
}

RunningServer::~RunningServer() { server_.stop(); }

json RunningServer::getJson(const std::string& path) {
  const Result answer = client_.get(path);
  if (!answer) throw std::runtime_error("GET " + path + ": no answer");
  if (answer->status != 200) {
    throw std::runtime_error("GET " + path + ": " + std::to_string(answer->status) + " " +
                             answer->body);
  }
  return json::parse(answer->body);
}

// Unlike getJson, a status other than 200 is returned rather than thrown, so that a test can check
// a refusal.
std::pair<int, json> RunningServer::put(const std::string& path, const json& body) {
  const Result answer = client_.put(path, body.dump(), "application/json");
  if (!answer) throw std::runtime_error("PUT " + path + ": no answer");
  return {answer->status, answer->body.empty() ? json() : json::parse(answer->body)};
}

// Each request names the last pass seen as revision.pass, so after revision 3, pass 2 it asks for
// "3.2". The loop ends at the first answer whose sample count equals its target.
std::string RunningServer::finalPass() {
  std::string after = "0.0";
  for (;;) {
    const Result answer = client_.get("/api/render?after=" + after);
    if (!answer || answer->status != 200) throw std::runtime_error("no pass came");
    if (answer->header("X-NQ-Samples") == answer->header("X-NQ-Target")) {
      return answer->body;
    }
    after = answer->header("X-NQ-Revision") + "." + answer->header("X-NQ-Pass");
  }
}

// The first 8 bytes are width and height, low byte first, so pictures of different shape never
// compare equal. A 48 by 32 picture gives 48 0 0 0 32 0 0 0 and then 6144 bytes of pixels.
std::vector<unsigned char> pngPixels(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  // Set only after the header is read, which fills in the file's own format; PNG_IMAGE_SIZE
  // depends on this field.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(8 + PNG_IMAGE_SIZE(image));
  for (std::size_t i = 0; i < 4; ++i) {
    pixels[i] = static_cast<unsigned char>(image.width >> (8 * i));
    pixels[4 + i] = static_cast<unsigned char>(image.height >> (8 * i));
  }
  if (png_image_finish_read(&image, nullptr, pixels.data() + 8, 0, nullptr) == 0) return {};
  return pixels;
}

void replaceLibrary(const std::filesystem::path& library, const std::string& bytes) {
  static int builds = 0;
  const std::filesystem::path next = library.string() + ".next";
  // The unnamed stream closes at the end of this statement, so the bytes are all written before
  // the file time is set and the file is renamed.
  std::ofstream(next, std::ios::binary) << bytes;
  // The nth call in this process dates its file n seconds ahead of the clock, so two quick
  // replacements still differ in time. It is set before the rename, so the library's path never
  // shows the file with another time.
  std::filesystem::last_write_time(
      next, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++builds));
  std::filesystem::rename(next, library);
}

live::SessionSetup setupWithLibraryIn(const std::filesystem::path& folder) {
  const std::filesystem::path library = folder / "nq_rampReflection.so";
  replaceLibrary(library, fileBytes(NQ_SHADER_PATH));
  std::filesystem::copy_file(std::filesystem::path(NQ_SHADER_PATH).replace_extension(".mi"),
                             folder / "nq_rampReflection.mi");
  live::SessionSetup options = liveSetup(NQ_EXAMPLES_DIR "/default.mi");
  options.shading.library = library;
  options.shading.libraryWaits.poll = std::chrono::milliseconds(10);
  return options;
}

TemporaryFolder::TemporaryFolder(const std::filesystem::path& folder) : path_(folder) {
  // Copied into a string before setenv, which may invalidate the pointer getenv returned. An unset
  // variable stays nullopt, so the destructor unsets it again instead of leaving it empty.
  if (const char* earlier = std::getenv("TMPDIR")) earlier_ = earlier;
  std::filesystem::create_directory(path_);
  setenv("TMPDIR", path_.c_str(), 1);
}

TemporaryFolder::~TemporaryFolder() {
  if (earlier_) {
    setenv("TMPDIR", earlier_->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

namespace {

// What the descriptor brings until its writers close it, or until the
// deadline, whichever comes first.
std::string readToEnd(int descriptor, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{descriptor, POLLIN, 0};
    // The time left is checked before the call because poll takes a negative timeout as no limit.
    // A closed pipe also wakes poll, and read then returns 0.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return text;
    const ssize_t got = read(descriptor, buffer, sizeof(buffer));
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

ServedCommand::ServedCommand(const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of the command; the copies that dup2 makes as 1
  // and 2 stay open in it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipes to run nqpreview with");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all{NQ_NQPREVIEW};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, NQ_NQPREVIEW, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go, or reading would never meet the end of the output.
  close(out[1]);
  close(err[1]);
  output_ = out[0];
  errors_ = err[0];
  if (spawned != 0) {
    // Marked as ended so that the destructor sends no signal: pid_ may still be 0, which kill
    // takes as the caller's own process group.
    ended_ = true;
    return;
  }
  // Read byte by byte so that nothing past the line end is taken; the rest stays in the pipe for
  // stop().
  char c = 0;
  while (read(output_, &c, 1) == 1 && c != '\n') address_ += c;
  std::smatch parts;
  if (std::regex_match(address_, parts,
                       std::regex(R"(http://([0-9.]+):([0-9]+)/\?token=([0-9a-f]+))"))) {
    client_ = std::make_unique<HttpClient>(parts[1].str(), std::stoi(parts[2].str()));
    client_->setDefaultHeaders({{"X-NQ-Token", parts[3].str()}});
  }
}

ServedCommand::~ServedCommand() {
  if (!ended_) stop(SIGKILL);
  close(output_);
  close(errors_);
}

ServedCommand::Ended ServedCommand::stop(int signal) {
  Ended ended;
  if (ended_) return ended;
  kill(pid_, signal);
  // Whatever is left of its children keeps the pipes open: the wait for
  // them is bounded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both pipes are read before waitpid, since a child blocked on a full pipe would not exit. The
  // two reads share one deadline.
  ended.printed = readToEnd(output_, deadline);
  ended.errors = readToEnd(errors_, deadline);
  int status = 0;
  waitpid(pid_, &status, 0);
  ended_ = true;
  // A process ended by SIGKILL, signal 9, gives 137, as a shell reports it.
  ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    // A process that ended after the folder was listed yields an empty line and is skipped here.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

}  // namespace nqp::testing
