// The live session's render worker, from the session's side: nqpreview
// started afresh in its worker mode (workerProcess.h), spawned, not
// forked, for the probe's reason (libraryProbe.h), in a process group of
// its own, so that a terminal's Ctrl-C reaches the server alone, which then
// ends it. The worker loads the shader library and makes every call of it,
// so that a build that crashes or hangs takes the worker down and not the
// server. Messages go over a socket (workerChannel.h); the worker dies
// with the thread here that started it, and when that socket closes.
//
// A worker that ends by itself, that breaks the protocol, or that its
// watchdog finds inside a call of the library that takes no step for the
// stall time (workPulse.h; none for a stall time of 0), is killed, and a
// fresh one started at once;
// then the session is told how the old one ended and which build its calls
// ran from, and every request it had not answered is answered as lost.
// Nothing the session sends waits for the worker: messages queue, and a
// thread of this object's writes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/live/workerChannel.h"

namespace nqp::live {

// How a worker ended, as the session tells the page.
struct WorkerLoss {
  std::string how;       // "crashed (SIGILL)", "made no progress for 3 s", "ended (exit status 1)"
  bool stopped = false;  // killed for it: by the watchdog, or for a message that did not read
  // The build its calls ran from then (its pulse), 0 for none, and whether
  // that build was being loaded and bound rather than rendered with.
  std::uint64_t build = 0;
  bool loading = false;
};

// What a request gets back: the worker's answer, or why none came.
struct WorkerReply {
  std::optional<ChannelMessage> message;
  std::string lost;
};
using ReplyHandler = std::function<void(WorkerReply)>;

// A build of the library, handed to each worker with the first request
// that names it.
struct WorkerBuild {
  std::uint64_t id = 0;
  int descriptor = -1;  // its bytes, in a sealed file in memory, held by the caller
  Wire description;     // what the worker loads it as
};

class RenderWorker {
 public:
  struct Hooks {
    // What the worker tells unasked (its passes, its state), with the
    // worker's number (1 for the first started, then 2, ...); on the
    // worker's reader thread, in the order told.
    std::function<void(ChannelMessage, std::uint64_t worker)> told;
    // A worker ended; its successor already takes requests.
    std::function<void(const WorkerLoss&)> lost;
  };

  // Starts the first worker, which is told `setup` before anything else,
  // and so each one after it. Throws std::runtime_error when it cannot be
  // started.
  RenderWorker(std::filesystem::path program, Wire setup, std::chrono::milliseconds stall,
               Hooks hooks);
  ~RenderWorker();
  RenderWorker(const RenderWorker&) = delete;
  RenderWorker& operator=(const RenderWorker&) = delete;

  // Sends the request with the descriptors (which it copies); `reply` is
  // called once, from a thread of this object's, outside its lock. With a
  // build, the request names it ("build") and hands it over unless this
  // worker has it already.
  void ask(Wire request, ReplyHandler reply, const WorkerBuild* build = nullptr,
           const std::vector<int>& descriptors = {});
  // Sends a message that has no answer.
  void tell(Wire message);
  // Kills the worker and waits for it; every request not answered yet is
  // answered as lost.
  void stop();

 private:
  class State;
  std::unique_ptr<State> state_;
};

// The worker mode's argument, which --help does not list, and the
// descriptor its end of the socket is handed as.
constexpr std::string_view kRenderWorkerMode = "--render-worker";
constexpr int kWorkerSocket = 3;

}  // namespace nqp::live
