// What a watchdog in another process sees of the shader library's calls: a
// word per thread that calls the library, stepped as each call starts and
// as it ends, with the calls under way in its top bits, so that a word
// that stays the same while a call is under way is a call that does not
// return; and which build a fault would then fall on. It lives in memory
// that both processes map, and holds only lock-free atomics, each written
// by one thread. The live render worker counts its library's calls on one;
// the command line on none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nqp {

struct WorkPulse {
  // Threads that call the library beyond this many are not watched.
  static constexpr std::size_t kThreads = 512;
  // A thread's word: the calls under way from this bit up, below it the
  // steps taken, each start and end one.
  static constexpr int kDepthShift = 40;

  struct alignas(64) ThreadWord {
    std::atomic<std::uint64_t> word{0};
  };

  std::atomic<std::uint32_t> threads{0};  // words handed out so far
  // The build that a call now runs from (the worker's own number for it),
  // and whether it is being loaded and bound rather than rendering.
  std::atomic<std::uint64_t> build{0};
  std::atomic<std::uint32_t> loading{0};
  ThreadWord words[kThreads];

  static std::uint64_t callsUnderWay(std::uint64_t word) { return word >> kDepthShift; }
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Counts one call of the library's code on the pulse, if there is one, for
// as long as it lives: a step and a call under way as it starts, a step and
// one fewer under way as it ends.
class LibraryCall {
 public:
  explicit LibraryCall(WorkPulse* pulse);
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

 private:
  std::atomic<std::uint64_t>* word_;
};

}  // namespace nqp
