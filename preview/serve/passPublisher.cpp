#include "preview/serve/passPublisher.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "preview/io/image.h"
#include "preview/server/passFrame.h"

namespace nqp::serve {

namespace {

bool newer(const live::RefinedPass& pass, std::uint64_t revision, int number) {
  return pass.revision > revision || (pass.revision == revision && pass.pass > number);
}

}  // namespace

EncodedPass encodedPass(const live::RefinedPass& pass) {
  EncodedPass encoded{pass, pngBytes(*pass.image), nullptr};
  encoded.pass.image.reset();
  encoded.frame = std::make_shared<const std::string>(server::passFrame(
      {pass.revision, static_cast<std::uint32_t>(pass.pass),
       static_cast<std::uint32_t>(pass.samples), static_cast<std::uint32_t>(pass.target),
       static_cast<float>(pass.megaRaysPerSecond)},
      encoded.png));
  return encoded;
}

server::Response passResponse(const EncodedPass& encoded) {
  const live::RefinedPass& pass = encoded.pass;
  char rate[32];
  std::snprintf(rate, sizeof(rate), "%.2f", pass.megaRaysPerSecond);
  return {200,
          "image/png",
          encoded.png,
          {{"X-NQ-Revision", std::to_string(pass.revision)},
           {"X-NQ-Pass", std::to_string(pass.pass)},
           {"X-NQ-Samples", std::to_string(pass.samples)},
           {"X-NQ-Target", std::to_string(pass.target)},
           {"X-NQ-Mrays", rate}}};
}

PassPublisher::PassPublisher(server::Server& server)
    : server_(server), encoder_([this] { encode(); }) {}

PassPublisher::~PassPublisher() { stop(); }

void PassPublisher::stop() {
  {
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
    newest_ = pass;
    newest_.image.reset();
    if (pass.pass == 0) {
      unencoded_.reset();
      return;
    }
    unencoded_ = pass;
  }
  told_.notify_all();
}

std::shared_ptr<const EncodedPass> PassPublisher::current() const {
  if (encoded_ && encoded_->pass.revision == newest_.revision) return encoded_;
  return nullptr;
}

void PassPublisher::answerAfter(std::uint64_t revision, int pass,
                                const server::Responder& responder) {
  std::shared_ptr<const EncodedPass> ready;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ready = current();
    if (!ready || !newer(ready->pass, revision, pass)) {
      ready.reset();
      // Polls answered by their timer go at the next chance, so that the
      // list stays as long as the polls that wait.
      waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                    [](const Waiter& w) { return w.responder.answered(); }),
                     waiters_.end());
      if (!stopping_) waiters_.push_back({revision, pass, responder});
    }
  }
  if (ready) responder.answer(passResponse(*ready));
}

void PassPublisher::greet(const server::SocketReply& socket) {
  // Sent under the lock, so that a newer pass's broadcast, which comes only
  // after encoded_ has changed, is queued behind it and not before.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const std::shared_ptr<const EncodedPass> ready = current()) socket.sendPass(ready->frame);
}

void PassPublisher::encode() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    told_.wait(lock, [this] { return stopping_ || unencoded_.has_value(); });
    if (stopping_) return;
    const live::RefinedPass pass = std::move(*unencoded_);
    unencoded_.reset();
    lock.unlock();
    auto encoded = std::make_shared<const EncodedPass>(encodedPass(pass));
    lock.lock();
    // An edit may have superseded the pass while it was encoded.
    if (pass.revision != newest_.revision) continue;
    encoded_ = encoded;
    std::vector<Waiter> answered;
    std::vector<Waiter> waiting;
    for (Waiter& waiter : waiters_) {
      if (newer(pass, waiter.revision, waiter.pass)) {
        answered.push_back(std::move(waiter));
      } else if (!waiter.responder.answered()) {
        waiting.push_back(std::move(waiter));
      }
    }
    waiters_ = std::move(waiting);
    lock.unlock();
    for (const Waiter& waiter : answered) waiter.responder.answer(passResponse(*encoded));
    server_.broadcast(encoded->frame);
    lock.lock();
  }
}

}  // namespace nqp::serve
