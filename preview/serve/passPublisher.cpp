/*
 * Takes passes from the threads that tell of them, frames them on one encoder thread and hands
 * them to sockets and polls. tell() leaves just the latest pass in unencoded_, so passes that come
 * faster than they are framed are skipped. encode() frames it, publishes it in encoded_, and packs
 * a PNG when a kept poll is due one. The mutex guards this shared state; framing, packing and
 * answering run outside it, so the revision is checked again once the lock is back.
 */
#include "preview/serve/passPublisher.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "preview/io/image.h"
#include "preview/serve/passFrame.h"

namespace nqp::serve {

namespace {

// Revision decides first, then the number: pass 1 of revision 5 is newer than pass 90 of revision
// 4, and a pass is not newer than itself.
bool newer(const live::RefinedPass& pass, std::uint64_t revision, int number) {
  return pass.revision > revision || (pass.revision == revision && pass.pass > number);
}

}  // namespace

EncodedPass framedPass(const live::RefinedPass& pass) {
  // The image is dereferenced, so the pass must still have one. passFrame() copies the pixels into
  // the frame before this vector goes.
  const std::vector<unsigned char> pixels = rgbaBytes(*pass.image);
  return {pass,
          std::make_shared<const std::string>(passFrame(
              {pass.revision, static_cast<std::uint32_t>(pass.pass),
               static_cast<std::uint32_t>(pass.samples), static_cast<std::uint32_t>(pass.target),
               static_cast<float>(pass.megaRaysPerSecond),
               static_cast<std::uint32_t>(pass.image->width),
               static_cast<std::uint32_t>(pass.image->height), pass.coarse},
              std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size()))),
          nullptr};
}

server::Response passResponse(const EncodedPass& encoded) {
  const live::RefinedPass& pass = encoded.pass;
  char rate[32];
  std::snprintf(rate, sizeof(rate), "%.2f", pass.megaRaysPerSecond);
  server::Response response{200,
                            "image/png",
                            encoded.png,
                            {{"X-NQ-Revision", std::to_string(pass.revision)},
                             {"X-NQ-Pass", std::to_string(pass.pass)},
                             {"X-NQ-Samples", std::to_string(pass.samples)},
                             {"X-NQ-Target", std::to_string(pass.target)},
                             {"X-NQ-Mrays", rate}}};
  if (pass.coarse) response.fields.emplace_back("X-NQ-Coarse", "1");
  return response;
}

PassPublisher::PassPublisher(PageSockets& sockets)
    : sockets_(sockets), encoder_([this] { encode(); }) {}

PassPublisher::~PassPublisher() { stop(); }

void PassPublisher::stop() {
  {
    // Set under the lock, so that the encoder cannot miss it between testing its condition and
    // going to sleep. The join comes after the lock is released, because encode() needs the mutex
    // to wake and return.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiters_.clear();
  }
  told_.notify_all();
  if (encoder_.joinable()) encoder_.join();
}

void PassPublisher::tell(const live::RefinedPass& pass) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Told outside the refinement's lock, a pass can come after a newer one.
    if (!newer(pass, newest_.revision, newest_.pass)) return;
    // A socket opened from now on waits for this revision's first pass.
    if (pass.revision > newest_.revision) sockets_.revisionBegun();
    // Only the numbers are wanted for comparing, so the image is let go rather than kept in memory
    // until the next pass.
    newest_ = pass;
    newest_.image.reset();
    // Pass 0 is not framed: it moves newest_ on, which makes current() hide an older revision's
    // picture, and drops a pass still waiting to be framed.
    if (pass.pass == 0) {
      unencoded_.reset();
      return;
    }
    unencoded_ = pass;
  }
  told_.notify_all();
}

// Call with the mutex held. A pass of the same revision is still given while a later one is being
// framed; one of an older revision is not.
std::shared_ptr<const EncodedPass> PassPublisher::current() const {
  if (encoded_ && encoded_->pass.revision == newest_.revision) return encoded_;
  return nullptr;
}

bool PassPublisher::pngWanted() const {
  const std::shared_ptr<const EncodedPass> ready = current();
  // False once the PNG is there, or the encoder's wait would never sleep while a poll stays in the
  // list.
  if (!ready || ready->png) return false;
  return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
    return newer(ready->pass, w.revision, w.pass) && !w.responder.answered();
  });
}

// Sorts the list in three: polls to answer are returned, those still waiting are kept, and those
// their timer has answered are dropped. The caller answers after unlocking.
std::vector<PassPublisher::Waiter> PassPublisher::answeredPolls() {
  std::vector<Waiter> answered;
  std::vector<Waiter> waiting;
  const std::shared_ptr<const EncodedPass> ready = current();
  for (Waiter& waiter : waiters_) {
    if (ready && ready->png && newer(ready->pass, waiter.revision, waiter.pass)) {
      answered.push_back(std::move(waiter));
    } else if (!waiter.responder.answered()) {
      waiting.push_back(std::move(waiter));
    }
  }
  waiters_ = std::move(waiting);
  return answered;
}

void PassPublisher::answerAfter(std::uint64_t revision, int pass,
                                const server::Responder& responder) {
  std::shared_ptr<const EncodedPass> ready;
  bool wanted = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Looking and joining the list happen under one lock, so a PNG published in between cannot be
    // missed.
    ready = current();
    if (!ready || !ready->png || !newer(ready->pass, revision, pass)) {
      ready.reset();
      // Polls answered by their timer go at the next chance, so that the
      // list stays as long as the polls that wait.
      waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                    [](const Waiter& w) { return w.responder.answered(); }),
                     waiters_.end());
      // Once stopped, no encoder is left to answer a kept poll, so its responder is not stored.
      if (!stopping_) waiters_.push_back({revision, pass, responder});
      wanted = pngWanted();
    }
  }
  if (ready) responder.answer(passResponse(*ready));
  if (wanted) told_.notify_all();
}

void PassPublisher::encode() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The condition is tested before sleeping, so work that came while the lock was released needs
    // no second notification.
    told_.wait(lock, [this] { return stopping_ || unencoded_.has_value() || pngWanted(); });
    if (stopping_) return;
    if (unencoded_) {
      const live::RefinedPass pass = std::move(*unencoded_);
      // A moved-from optional still has a value; without the reset the same pass would be taken
      // again.
      unencoded_.reset();
      lock.unlock();
      auto framed = std::make_shared<const EncodedPass>(framedPass(pass));
      lock.lock();
      // An edit may have superseded the pass while it was framed.
      if (pass.revision != newest_.revision) continue;
      encoded_ = framed;
      // Under the lock, so that the sockets are told of the passes in order.
      sockets_.pass(pass.revision, framed->frame);
      // Back to the wait, so that a pass told of meanwhile is framed before any PNG is packed.
      continue;
    }
    // Not null: with no stop and nothing to frame, the wait ended because pngWanted() held, and
    // the lock has been kept since.
    const std::shared_ptr<const EncodedPass> unpacked = current();
    lock.unlock();
    // The published pass is const and may be in use elsewhere, so the PNG goes into a copy, which
    // shares the frame.
    auto packed = std::make_shared<EncodedPass>(*unpacked);
    packed->png = std::make_shared<const std::string>(pngBytes(*unpacked->pass.image));
    lock.lock();
    // A newer pass may have come meanwhile: it is the one polls then get.
    if (encoded_ != unpacked) continue;
    encoded_ = std::move(packed);
    // If a newer revision was told of during packing, current() is null here: no poll is answered,
    // and those unanswered wait on for its passes.
    const std::vector<Waiter> answered = answeredPolls();
    const std::shared_ptr<const EncodedPass> sent = encoded_;
    lock.unlock();
    for (const Waiter& waiter : answered) waiter.responder.answer(passResponse(*sent));
    lock.lock();
  }
}

}  // namespace nqp::serve
