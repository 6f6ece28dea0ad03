/*
 * Holds the newest refinement pass, wakes the threads waiting for one and forwards it to a single
 * listener. tell() drops passes that are not later than the one held, so waiters may skip passes
 * but never go backwards. After stop() nothing more is accepted and waits end at once.
 */
#include "preview/live/passBoard.h"

#include <utility>

namespace nqp::live {

bool PassBoard::newer(std::uint64_t revision, int pass) const {
  // Pass 0 means that nothing has been told yet.
  if (newest_.pass == 0) return false;
  return newest_.revision > revision || (newest_.revision == revision && newest_.pass > pass);
}

void PassBoard::tell(const RefinedPass& pass) {
  Refinement::PassListener listener;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Revision counts before pass: pass 1 of revision 3 follows pass 9 of revision 2.
    const bool later = pass.revision > newest_.revision ||
                       (pass.revision == newest_.revision && pass.pass > newest_.pass);
    if (stopping_ || !later) return;
    newest_ = pass;
    listener = listener_;
  }
  told_.notify_all();
  // Called on a copy with the mutex released, so the listener may call the board.
  if (listener) listener(pass);
}

std::optional<RefinedPass> PassBoard::passAfter(std::uint64_t revision, int pass,
                                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!told_.wait_for(lock, timeout, [&] { return stopping_ || newer(revision, pass); })) {
    return std::nullopt;
  }
  if (!newer(revision, pass)) return std::nullopt;
  return newest_;
}

RefinedPass PassBoard::newest() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return newest_;
}

void PassBoard::listen(Refinement::PassListener listener) {
  const std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void PassBoard::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  told_.notify_all();
}

}  // namespace nqp::live
