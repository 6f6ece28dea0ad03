#include "preview/renderer/libraryProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/renderer.h"
#include "preview/io/descriptor.h"
#include "preview/io/memoryFile.h"
#include "preview/renderer/childSpawn.h"
#include "preview/renderer/exportedFunction.h"

namespace nqp {

namespace {

using Clock = std::chrono::steady_clock;

// What the child says is kept up to this size, its end first: the refusal
// is its last line.
constexpr std::size_t kMostOutput = std::size_t{64} << 10;

// The descriptor under which the child is handed a build in memory.
constexpr int kChildsBuild = STDERR_FILENO + 1;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// What the child writes until it closes the pipe (it exits), kept within
// kMostOutput; false when the deadline comes first.
bool readUntilClosed(int pipe, Clock::time_point deadline, std::string* text) {
  char chunk[4096];
  for (;;) {
    pollfd waiting{pipe, POLLIN, 0};
    const int ready = poll(&waiting, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(pipe, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    text->append(chunk, static_cast<std::size_t>(got));
    if (text->size() > kMostOutput) text->erase(0, text->size() - kMostOutput);
  }
}

// The child's wait status once it has ended, or nothing at the deadline.
std::optional<int> statusBy(pid_t child, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void stop(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string signalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

std::string lastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::optional<std::string> refusalOf(int status, const std::string& output) {
  if (WIFSIGNALED(status)) {
    return "the library crashed the loader (" + signalName(WTERMSIG(status)) +
           ") and was not loaded";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  const std::string said = lastLine(output);
  if (!said.empty()) return said;
  return "the loader ended with exit status " + std::to_string(WEXITSTATUS(status)) +
         " and the library was not loaded";
}

// "5 s", or "50 ms" for a wait that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

void say(const std::string& refusal) {
  std::fputs((refusal + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::optional<std::string> libraryProbeRefusal(const LibraryProbe& probe, const std::string& file,
                                               int descriptor) {
  if (probe.program.empty()) {
    throw std::invalid_argument(file + ": no program named to try the library in");
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(file + ": cannot try the library: " + std::strerror(errno));
  }
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  // Its output into the pipe, and the build in memory when there is one.
  std::vector<ChildSpawn::Handed> handed{{writing.get(), STDOUT_FILENO},
                                         {writing.get(), STDERR_FILENO}};
  if (descriptor >= 0) handed.push_back({descriptor, kChildsBuild});
  const ChildSpawn setup(handed, false);
  const std::string program = probe.program.string();
  std::string mode(kLibraryProbeMode);
  std::string library = descriptor >= 0 ? descriptorPath(kChildsBuild) : file;
  std::string entry = probe.entryPoint;
  std::string name = "nqpreview";
  std::vector<char*> arguments{name.data(), mode.data(), library.data(), entry.data(), nullptr};
  pid_t child = 0;
  // The child inherits this process's environment, as the loader's
  // settings in it (LD_LIBRARY_PATH, say) apply to this process's load too.
  const int failed = posix_spawn(&child, program.c_str(), setup.actions(), setup.attributes(),
                                 arguments.data(), environ);
  if (failed != 0) {
    throw std::runtime_error(file + ": cannot start " + program +
                             " to try the library: " + std::strerror(failed));
  }
  writing.reset();  // the child's end: its exit closes the pipe

  const Clock::time_point deadline = Clock::now() + probe.deadline;
  std::string output;
  std::optional<int> status;
  if (readUntilClosed(reading.get(), deadline, &output)) status = statusBy(child, deadline);
  if (!status) {
    stop(child);
    return "the library did not load within " + durationText(probe.deadline) +
           "; its loading was stopped and it was not loaded";
  }
  return refusalOf(*status, output);
}

void crashesEndTheProcess() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
    std::signal(signal, SIG_DFL);
  }
}

int runLibraryProbe(int argc, char** argv) {
  if (argc != 4) {
    say(std::string("usage: nqpreview ") + std::string(kLibraryProbeMode) + " FILE ENTRY");
    return 2;
  }
  // Killed with the thread that started it; one that was gone before this
  // took effect has closed the pipe, and nobody waits for the answer.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  pollfd answer{STDOUT_FILENO, 0, 0};
  if (poll(&answer, 1, 0) == 1 && (answer.revents & POLLERR) != 0) return 1;
  crashesEndTheProcess();
  const std::string entry = argv[3];
  void* handle = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    say(std::string("cannot load the shader library: ") + (why != nullptr ? why : "unknown error"));
    return 1;
  }
  std::string why;
  if (exportedFunction(handle, entry, &why) == nullptr) {
    say(why);
    return 1;
  }
  void* version = exportedFunction(handle, entry + "_version", &why);
  if (version == nullptr) {
    say(why);
    return 1;
  }
  reinterpret_cast<miInteger (*)()>(version)();
  return 0;
}

}  // namespace nqp
