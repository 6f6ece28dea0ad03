/*
 * Queues passes from their teller and sends them from one background thread. tell() builds the
 * message and waits for room; run() takes the oldest, releases the lock while sending it, and
 * looks at the followed refinement's state when that is due. mutex_ guards the queue, the followed
 * refinement and the stopping flag.
 */
#include "preview/live/passSender.h"

#include <utility>
#include <vector>

namespace nqp::live {

PassSender::PassSender(WorkerChannel& channel) : channel_(channel), thread_([this] { run(); }) {}

// Passes still queued are dropped, but a send under way is finished before the join returns. Both
// conditions are notified, since run() and a teller wait on different ones.
PassSender::~PassSender() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  room_.notify_all();
  thread_.join();
}

// status() takes the refinement's own lock, so the caller must not hold it. It is read before the
// wait for room, so the record is the one of this moment.
void PassSender::tell(const RefinedPass& pass, const Refinement& refinement) {
  Told told{{{"kind", "pass"},
             {"revision", pass.revision},
             {"pass", pass.pass},
             {"samples", pass.samples},
             {"target", pass.target},
             {"mrays", pass.megaRaysPerSecond},
             {"coarse", pass.coarse},
             {"record", recordWire(refinement.status())}},
            pass.image};
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The pass being sent has left the queue already: with one in sending and four waiting, the
    // next teller blocks.
    room_.wait(lock, [this] { return stopping_ || told_.size() < kMostWaiting; });
    if (stopping_) return;
    told_.push_back(std::move(told));
  }
  wake_.notify_all();
}

void PassSender::follow(std::shared_ptr<Refinement> refinement) {
  const std::lock_guard<std::mutex> lock(mutex_);
  refinement_ = std::move(refinement);
}

void PassSender::run() {
  auto nextLook = std::chrono::steady_clock::now() + kStateLook;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_until(lock, nextLook, [this] { return stopping_ || !told_.empty(); });
    if (stopping_) return;
    if (!told_.empty()) {
      Told next = std::move(told_.front());
      told_.pop_front();
      // Sending may wait for a free slot; without the lock held, tellers can still queue passes
      // meanwhile.
      lock.unlock();
      room_.notify_all();
      send(next);
      lock.lock();
      // The state too when its time came while passes kept coming.
      if (std::chrono::steady_clock::now() < nextLook) continue;
    }
    nextLook = std::chrono::steady_clock::now() + kStateLook;
    // The copy keeps the refinement alive while its status is read unlocked, even if follow()
    // replaces it.
    const std::shared_ptr<Refinement> refinement = refinement_;
    lock.unlock();
    if (refinement) sendState(refinement->status());
    lock.lock();
  }
}

void PassSender::send(Told& told) {
  if (!told.image) {
    channel_.send(told.message);
    return;
  }
  const PictureSlots::Placed placed = pictures_.place(*told.image);
  told.message.update(placed.fields);
  channel_.send(told.message,
                placed.newFile >= 0 ? std::vector<int>{placed.newFile} : std::vector<int>{});
}

void PassSender::sendState(const RefinementStatus& status) {
  const Wire state = {{"kind", "state"},
                      {"revision", status.revision},
                      {"error", status.error},
                      {"record", recordWire(status)}};
  // The first state always goes out, as lastState_ starts as a null value, which equals no object.
  if (state == lastState_) return;
  lastState_ = state;
  channel_.send(state);
}

}  // namespace nqp::live
