#include "preview/renderer/workPulse.h"

namespace nqp {

namespace {

constexpr std::uint64_t kStarted = (std::uint64_t{1} << WorkPulse::kDepthShift) + 1;
constexpr std::uint64_t kEnded = 1 - (std::uint64_t{1} << WorkPulse::kDepthShift);

// The calling thread's word on the pulse, handed out at its first call;
// nullptr where the pulse has none left.
std::atomic<std::uint64_t>* threadWord(WorkPulse& pulse) {
  thread_local WorkPulse* of = nullptr;
  thread_local std::atomic<std::uint64_t>* word = nullptr;
  if (of != &pulse) {
    const std::uint32_t index = pulse.threads.fetch_add(1, std::memory_order_relaxed);
    word = index < WorkPulse::kThreads ? &pulse.words[index].word : nullptr;
    of = &pulse;
  }
  return word;
}

// Only this thread writes its word: a plain store, no locked instruction,
// on a path taken at every shader call.
void step(std::atomic<std::uint64_t>& word, std::uint64_t by) {
  word.store(word.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

LibraryCall::LibraryCall(WorkPulse* pulse)
    : word_(pulse != nullptr ? threadWord(*pulse) : nullptr) {
  if (word_ != nullptr) step(*word_, kStarted);
}

LibraryCall::~LibraryCall() {
  if (word_ != nullptr) step(*word_, kEnded);
}

}  // namespace nqp
