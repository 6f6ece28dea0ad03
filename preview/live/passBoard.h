// The passes of the session's revisions as its render worker tells of
// them: the newest one kept (later revisions are newer, and within one a
// later pass), each told to a listener, and waited for by those that ask
// for one newer than they have. Told of in the order the worker's
// refinement told of them, which keeps its order (refinement.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "preview/live/refinement.h"

namespace nqp::live {

class PassBoard {
 public:
  // Keeps the pass when it is newer than the one kept, and tells the
  // listener of it, outside the lock.
  void tell(const RefinedPass& pass);
  // The newest pass once it is newer than pass `pass` of `revision`,
  // waiting up to `timeout`; nothing when none came in time, or after
  // stop(). A revision begun (its pass 0) answers no one.
  std::optional<RefinedPass> passAfter(std::uint64_t revision, int pass,
                                       std::chrono::milliseconds timeout);
  RefinedPass newest() const;
  void listen(Refinement::PassListener listener);
  // Wakes every waiter; nothing is told after it.
  void stop();

 private:
  bool newer(std::uint64_t revision, int pass) const;

  mutable std::mutex mutex_;
  std::condition_variable told_;
  RefinedPass newest_;
  Refinement::PassListener listener_;
  bool stopping_ = false;
};

}  // namespace nqp::live
