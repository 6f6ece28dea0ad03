/*
 * Keeps one worker process running and carries messages to and from it. A keeper thread starts the
 * process, watches it through its descriptor, reaps it and starts the next; each process also has
 * a reader and a writer thread, both joined before it is let go. ask() and tell() put messages in
 * the current outbox under mutex_, and the writer sends them with the lock released. The reader
 * matches a reply to its handler by request number, and the keeper answers what is still pending
 * when a process ends. Handlers and hooks run outside the lock, so they may call ask() again.
 */
#include "preview/live/renderWorker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "preview/io/memoryFile.h"
#include "preview/renderer/childSpawn.h"
#include "preview/renderer/workPulse.h"

namespace nqp::live {

namespace {

using Clock = std::chrono::steady_clock;

// The process as a descriptor, which no other process can come to be once
// it has ended (as its number can), and a signal sent through it. Called by
// number: Debian's C library declares them for C alone.
int processDescriptor(pid_t process) {
  // Gives -1 with errno set on failure, which started() checks for.
  return static_cast<int>(syscall(SYS_pidfd_open, process, 0));
}
void killProcess(int descriptor) {
  // The result is dropped: the process may have ended already, and the keeper learns of the end
  // from its poll either way.
  syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
}

// What the worker may send: small messages of a flat form, the pixels
// going in files of their own.
constexpr ChannelBounds kFromWorker{std::size_t{1} << 20, 8};

// sigabbrev_np leaves out the prefix ("SEGV") and gives null for a number it has no name for.
std::string signalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

// "3 s", or "250 ms" for a wait that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds wait) {
  // 3000 gives "3 s", 1500 gives "1500 ms", and 0 gives "0 s".
  const auto count = wait.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// Words a waitpid() status so that it can follow "the render worker " in keep(). A SIGKILL is
// worded here only when watched() holds no reason of its own for the kill.
std::string endOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return signal == SIGKILL ? "was killed (SIGKILL)" : "crashed (" + signalName(signal) + ")";
  }
  return "ended the render worker (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// Its implicit move is noexcept, and so is nlohmann's, whose unmarked
// helpers clang-tidy cannot see do not throw.
struct Outgoing {  // NOLINT(bugprone-exception-escape)
  Wire body;
  // Duplicates owned by the message, so the caller may close its own as soon as ask() returns;
  // they are held until write() has sent them.
  std::vector<Descriptor> descriptors;
};

// The calls under way on the pulse that have taken no step for the stall
// time, watched one look after another.
class StallWatch {
 public:
  explicit StallWatch(std::chrono::milliseconds stall) : stall_(stall) {}

  // Each slot keeps the word last seen and the time of the look that first saw it. With a stall
  // time of 3 s, a word seen at 0 s and unchanged at 3 s counts as stalled, while a change seen at
  // 2.9 s starts the count again.
  bool stalled(const WorkPulse& pulse, Clock::time_point now) {
    if (stall_.count() <= 0) return false;
    // The count lies in memory the worker writes, so it is clamped before it indexes the words.
    const std::size_t threads =
        std::min<std::size_t>(pulse.threads.load(std::memory_order_relaxed), WorkPulse::kThreads);
    // A slot that is new starts at the present time, so a thread that appears late still gets the
    // whole stall time.
    seen_.resize(threads, {0, now});
    for (std::size_t i = 0; i < threads; ++i) {
      const std::uint64_t word = pulse.words[i].word.load(std::memory_order_relaxed);
      auto& [last, since] = seen_[i];
      // A thread with no call under way may keep the same word for as long as it likes, so its
      // clock restarts at every look.
      if (word != last || WorkPulse::callsUnderWay(word) == 0) {
        last = word;
        since = now;
      } else if (now - since >= stall_) {
        return true;
      }
    }
    return false;
  }

 private:
  std::chrono::milliseconds stall_;
  std::vector<std::pair<std::uint64_t, Clock::time_point>> seen_;
};

}  // namespace

// mutex_ guards the members from stopping_ to nextRequest_, and also the builds, outbox, ended and
// killedFor of a running Process.
class RenderWorker::State {
 public:
  State(std::filesystem::path program, Wire setup, std::chrono::milliseconds stall, Hooks hooks);
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void ask(Wire request, ReplyHandler reply, const WorkerBuild* build,
           const std::vector<int>& descriptors);
  void tell(Wire message);
  void stop();

 private:
  // One worker process, from its start to its end.
  struct Process {
    std::uint64_t number = 0;
    pid_t pid = 0;
    Descriptor pidfd;
    std::shared_ptr<WorkerChannel> channel;
    Descriptor pulseFile;
    MappedFile pulseMemory;
    // Points into pulseMemory, so it is good only as long as that mapping.
    WorkPulse* pulse = nullptr;
    std::set<std::uint64_t> builds;  // handed over already
    std::deque<Outgoing> outbox;
    bool ended = false;  // its writer is to stop
    // The first fault given to killFor(); it stays empty for a stall, which watched() notes
    // itself.
    std::string killedFor;
    std::thread reader;
    std::thread writer;
  };

  void keep(std::promise<void>* first);
  std::unique_ptr<Process> started();
  // Watches the process until it has ended; how it ended.
  WorkerLoss watched(Process& process);
  void read(Process& process);
  void write(Process& process);
  // Kills the process for a fault of its own, unless it was killed before.
  void killFor(Process& process, const std::string& why);
  std::vector<ReplyHandler> takePending();

  const std::filesystem::path program_;
  const Wire setup_;
  const std::chrono::milliseconds stall_;
  const Hooks hooks_;

  std::mutex mutex_;
  std::condition_variable wake_;  // the outbox has more, or the process ends, or stopping
  bool stopping_ = false;
  // Set and cleared under mutex_, and cleared before the Process is destroyed, so whoever holds
  // the lock may use it.
  Process* current_ = nullptr;  // the keeper's, while it runs
  std::string down_;            // why no worker runs, while none does
  std::map<std::uint64_t, ReplyHandler> pending_;
  // Runs on from one worker to the next, so a number is not used twice.
  std::uint64_t nextRequest_ = 1;
  std::uint64_t processes_ = 0;  // started, the keeper's alone
  std::thread keeper_;           // last: started once everything it uses is there
};

RenderWorker::State::State(std::filesystem::path program, Wire setup,
                           std::chrono::milliseconds stall, Hooks hooks)
    : program_(std::move(program)),
      setup_(std::move(setup)),
      stall_(stall),
      hooks_(std::move(hooks)) {
  std::promise<void> first;
  std::future<void> firstStarted = first.get_future();
  keeper_ = std::thread([this, &first] { keep(&first); });
  try {
    firstStarted.get();
  } catch (...) {
    // keep() has returned by now. The destructor does not run when a constructor throws, and
    // destroying a thread not yet joined would end the program.
    keeper_.join();
    throw;
  }
}

// Makes the socket and the pulse, spawns the program, and starts the two threads last, so that a
// failure in an earlier step leaves no thread to join.
std::unique_ptr<RenderWorker::State::Process> RenderWorker::State::started() {
  auto process = std::make_unique<Process>();
  process->number = ++processes_;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error(std::string("cannot start the render worker: ") +
                             std::strerror(errno));
  }
  Descriptor mine(ends[0]);
  // Closed here on return. Were it kept open, the reader would not see the socket close when the
  // worker ends.
  const Descriptor theirs(ends[1]);
  // The worker writes to its pulse, but cannot shrink it under the watchdog.
  process->pulseFile = memoryFile("nqpreview pulse", sizeof(WorkPulse), true);
  sealMemoryFileSize(process->pulseFile.get());
  process->pulseMemory = MappedFile::writable(process->pulseFile.get(), sizeof(WorkPulse));
  process->pulse = new (process->pulseMemory.data()) WorkPulse();

  // Its socket as kWorkerSocket, its output to the server's stderr, in a
  // process group of its own.
  const ChildSpawn spawn({{STDERR_FILENO, STDOUT_FILENO}, {theirs.get(), kWorkerSocket}}, true);
  std::string name = "nqpreview";
  std::string mode(kRenderWorkerMode);
  std::vector<char*> arguments{name.data(), mode.data(), nullptr};
  const std::string program = program_.string();
  // posix_spawn returns its error number rather than setting errno.
  const int failed = posix_spawn(&process->pid, program.c_str(), spawn.actions(),
                                 spawn.attributes(), arguments.data(), environ);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + program +
                             " as the render worker: " + std::strerror(failed));
  }
  // The child has not been waited for yet, so its number cannot have passed to another process.
  process->pidfd.reset(processDescriptor(process->pid));
  if (!process->pidfd) {
    // Saved first, as kill and waitpid may change errno. The child is then reaped, so that no
    // zombie stays behind.
    const int error = errno;
    kill(process->pid, SIGKILL);
    waitpid(process->pid, nullptr, 0);
    throw std::runtime_error(std::string("cannot watch the render worker: ") +
                             std::strerror(error));
  }
  process->channel = std::make_shared<WorkerChannel>(std::move(mine), kFromWorker);
  // Queued before the writer starts and before current_ points here, so it goes ahead of any
  // request.
  Outgoing hello{{{"kind", "hello"}, {"setup", setup_}}, {}};
  hello.descriptors.emplace_back(fcntl(process->pulseFile.get(), F_DUPFD_CLOEXEC, 0));
  process->outbox.push_back(std::move(hello));
  // The object stays where it is when the unique_ptr is moved, and keep() joins both threads
  // before destroying it.
  Process* raw = process.get();
  process->reader = std::thread([this, raw] { read(*raw); });
  process->writer = std::thread([this, raw] { write(*raw); });
  return process;
}

// The keeper's thread, from the first start to the stop. `first` is a local of the constructor, so
// it is not touched once it has been given its outcome.
void RenderWorker::State::keep(std::promise<void>* first) {
  std::unique_ptr<Process> process;
  try {
    process = started();
  } catch (...) {
    first->set_exception(std::current_exception());
    return;
  }
  {
    // Done before the constructor is released, so that an ask() right after it finds a worker.
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = process.get();
  }
  first->set_value();
  for (;;) {
    WorkerLoss loss = watched(*process);
    {
      // Both change under one lock: from here on ask() refuses, and no request lands in an outbox
      // that nobody empties.
      const std::lock_guard<std::mutex> lock(mutex_);
      process->ended = true;
      current_ = nullptr;
    }
    wake_.notify_all();
    // Closed before the joins, to release a reader or writer that is still waiting on the socket.
    process->channel->close();
    process->reader.join();
    process->writer.join();
    // With the reader joined and current_ null, no reply can arrive and no request can be added,
    // so these are exactly the requests the ended worker left open.
    std::vector<ReplyHandler> lost = takePending();
    bool stopping = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping = stopping_;
    }
    process.reset();
    if (stopping) {
      for (const ReplyHandler& reply : lost) reply({std::nullopt, "the session stops"});
      return;
    }
    // The next worker takes requests before anyone hears of the last one's
    // end, so that what the session asks then goes to it.
    while (!process) {
      try {
        process = started();
      } catch (const std::exception& e) {
        std::unique_lock<std::mutex> lock(mutex_);
        down_ = e.what();
        // A failed start is tried again after a second, while ask() refuses with down_ as the
        // reason; stop() cuts the wait short.
        if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
          lock.unlock();
          for (const ReplyHandler& reply : lost) reply({std::nullopt, "the session stops"});
          return;
        }
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      current_ = process.get();
      down_.clear();
    }
    // The hook comes before the replies: the session takes its job back there, and the late reply
    // to it then no longer matches the sequence it awaits.
    if (hooks_.lost) hooks_.lost(loss);
    const std::string why = "the render worker " + loss.how;
    for (const ReplyHandler& reply : lost) reply({std::nullopt, why});
  }
}

WorkerLoss RenderWorker::State::watched(Process& process) {
  // A tenth of the stall time within 5 to 100 ms: 3 s gives 100 ms, 200 ms gives 20 ms, and 0
  // gives 5 ms.
  const auto tick =
      std::clamp(stall_ / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
  StallWatch watch(stall_);
  bool stalled = false;
  for (;;) {
    pollfd exited{process.pidfd.get(), POLLIN, 0};
    const int ready = poll(&exited, 1, static_cast<int>(tick.count()));
    // A timeout (0) or an interrupted poll (-1) falls through to the checks and polls again.
    if (ready == 1) break;
    bool stopping = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping = stopping_;
    }
    // stop() kills only what current_ points to, so a process started just as it was called is
    // killed here.
    if (stopping) {
      killProcess(process.pidfd.get());
    } else if (!stalled && watch.stalled(*process.pulse, Clock::now())) {
      // Set once, so the kill is not repeated; the loop goes on until the process has really
      // ended.
      stalled = true;
      killFor(process, "");
    }
  }
  int status = 0;
  // The process has ended, so this reaps it without a long wait; only an interrupting signal makes
  // it try again.
  while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  WorkerLoss loss;
  // Read after the end, when the worker can no longer change it; the mapping here outlives the
  // process.
  loss.build = process.pulse->build.load(std::memory_order_relaxed);
  loss.loading = process.pulse->loading.load(std::memory_order_relaxed) != 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The reasons known here come before the exit status, which would say no more than SIGKILL.
  if (stalled) {
    loss.how = "made no progress for " + durationText(stall_);
    loss.stopped = true;
  } else if (!process.killedFor.empty()) {
    loss.how = process.killedFor;
    loss.stopped = true;
  } else {
    loss.how = endOf(status);
  }
  return loss;
}

void RenderWorker::State::killFor(Process& process, const std::string& why) {
  {
    // The reason is stored before the signal goes out, so watched() finds it when the process
    // ends. The first reason stands.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!why.empty() && process.killedFor.empty()) process.killedFor = why;
  }
  killProcess(process.pidfd.get());
}

void RenderWorker::State::read(Process& process) {
  try {
    while (std::optional<ChannelMessage> message = process.channel->receive()) {
      const auto reply = message->body.find("reply");
      if (reply == message->body.end()) {
        if (hooks_.told) hooks_.told(std::move(*message), process.number);
        continue;
      }
      ReplyHandler handler;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only an unsigned number can match; any other form counts as a reply to no request.
        const auto found = reply->is_number_unsigned() ? pending_.find(reply->get<std::uint64_t>())
                                                       : pending_.end();
        if (found == pending_.end()) throw WireFault("a reply to no request");
        handler = std::move(found->second);
        // Erased at the first reply, so a second one with the same number is a fault.
        pending_.erase(found);
      }
      handler({std::move(message), ""});
    }
  } catch (const std::exception& e) {
    // What a hook or handler throws lands here too, as when the session meets a message of an
    // unknown kind.
    killFor(process, std::string("sent a message that does not read (") + e.what() + ")");
    return;
  }
  // The socket closed as the worker ended, which the keeper then hears of;
  // or the worker closed it and goes on, and is ended for it.
  pollfd exited{process.pidfd.get(), POLLIN, 0};
  // Up to a second is allowed, because the socket can close shortly before the exit shows; without
  // it a crash could be reported as a closed socket.
  while (poll(&exited, 1, 1000) < 0 && errno == EINTR) {
  }
  if ((exited.revents & POLLIN) == 0) killFor(process, "closed its socket");
}

void RenderWorker::State::write(Process& process) {
  for (;;) {
    Outgoing next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return process.ended || !process.outbox.empty(); });
      // The end wins over a filled outbox: what is left there is not sent, and keep() answers its
      // requests as lost.
      if (process.ended) return;
      // Taken out under the lock but sent without it, so a worker slow to read does not hold up
      // ask().
      next = std::move(process.outbox.front());
      process.outbox.pop_front();
    }
    std::vector<int> descriptors;
    for (const Descriptor& descriptor : next.descriptors) descriptors.push_back(descriptor.get());
    if (!process.channel->send(next.body, descriptors)) return;
  }
}

std::vector<ReplyHandler> RenderWorker::State::takePending() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReplyHandler> handlers;
  // The map is ordered by number, so the handlers come out in the order the requests were made.
  for (auto& [id, handler] : pending_) handlers.push_back(std::move(handler));
  pending_.clear();
  return handlers;
}

void RenderWorker::State::ask(Wire request, ReplyHandler reply, const WorkerBuild* build,
                              const std::vector<int>& descriptors) {
  Outgoing outgoing{std::move(request), {}};
  for (const int descriptor : descriptors) {
    outgoing.descriptors.emplace_back(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (current_ == nullptr || stopping_) {
    const std::string down = stopping_ ? "the session stops" : "no render worker runs: " + down_;
    // The reply is called on the caller's own thread here, with the lock released first.
    lock.unlock();
    reply({std::nullopt, down});
    return;
  }
  const std::uint64_t id = nextRequest_++;
  outgoing.body["request"] = id;
  if (build != nullptr) {
    outgoing.body["build"] = {{"id", build->id}};
    // True only the first time this process is given the build. For build 7, the first request
    // carries its id, "load" and the file, and later ones just the id; a new process starts with
    // an empty set and gets it all again.
    if (current_->builds.insert(build->id).second) {
      outgoing.body["build"]["load"] = build->description;
      // Added after the request's own descriptors, so it is the last of them.
      outgoing.descriptors.emplace_back(fcntl(build->descriptor, F_DUPFD_CLOEXEC, 0));
    }
  }
  // Entered under the same lock that queues the message, so the handler is there before any reply
  // can come.
  pending_.emplace(id, std::move(reply));
  current_->outbox.push_back(std::move(outgoing));
  lock.unlock();
  wake_.notify_all();
}

void RenderWorker::State::tell(Wire message) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Dropped without a word when no worker runs, unlike a request, which is always answered.
    if (current_ == nullptr) return;
    current_->outbox.push_back({std::move(message), {}});
  }
  wake_.notify_all();
}

// Must not be called on the keeper's or a reader's thread, since it waits for the keeper, which in
// turn joins the reader. A second call after the keeper has been joined finds nothing to wait for.
void RenderWorker::State::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Killed under the lock, so that the keeper cannot destroy the process meanwhile.
    if (current_ != nullptr) killProcess(current_->pidfd.get());
  }
  wake_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

RenderWorker::RenderWorker(std::filesystem::path program, Wire setup,
                           std::chrono::milliseconds stall, Hooks hooks)
    : state_(
          std::make_unique<State>(std::move(program), std::move(setup), stall, std::move(hooks))) {}
// Defined here, where State is complete; destroying it stops the worker.
RenderWorker::~RenderWorker() = default;
void RenderWorker::ask(Wire request, ReplyHandler reply, const WorkerBuild* build,
                       const std::vector<int>& descriptors) {
  state_->ask(std::move(request), std::move(reply), build, descriptors);
}
void RenderWorker::tell(Wire message) { state_->tell(std::move(message)); }
void RenderWorker::stop() { state_->stop(); }

}  // namespace nqp::live
