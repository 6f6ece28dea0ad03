/*
 * Holds the newest unsent revision and pass for each open socket and gives them out one at a time.
 * PageSockets passes news on to each PageSocket, which stores it and wakes the transport; next()
 * takes it out, and received() records what the page is ready for. Newer news overwrites older, so
 * no queue builds up. Where both locks are held, that of PageSockets is taken first.
 */
#include "preview/serve/pageSockets.h"

#include <utility>

#include "preview/server/httpError.h"

namespace nqp::serve {

void PageSocket::document(std::uint64_t revision) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Told out of order by two edits' threads, the older one is no news.
    if ((told_ && revision <= *told_) || (untold_ && revision <= *untold_)) return;
    untold_ = revision;
  }
  // Outside the lock, because next() takes the same mutex and may run as soon as it is woken.
  waker_.wake();
}

void PageSocket::pass(std::uint64_t revision, std::shared_ptr<const std::string> frame) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    frame_ = std::move(frame);
    frameRevision_ = revision;
  }
  waker_.wake();
}

std::optional<server::SocketMessage> PageSocket::next() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (untold_) {
    told_ = std::exchange(untold_, std::nullopt);
    return server::SocketMessage{
        std::make_shared<const std::string>(server::dumped({{"document", *told_}})), false};
  }
  // A frame held back stays in frame_, where a newer one can replace it. With heldBefore_ 5, a
  // frame of revision 4 waits and one of 5 may go once the last is taken. A page that never sends
  // "taken" is not held back.
  if (!frame_ || (paced_ && (passUntaken_ || frameRevision_ < heldBefore_))) return std::nullopt;
  passUntaken_ = true;
  // Moving empties frame_, so no pass is sent twice.
  return server::SocketMessage{std::move(frame_), true};
}

void PageSocket::received(const server::Json& message) {
  if (message.is_object() && message.contains("taken")) {
    const server::Json& before = message.value("before", server::Json(0));
    const std::lock_guard<std::mutex> lock(mutex_);
    paced_ = true;
    passUntaken_ = false;
    // A negative number, a fraction or a text counts as 0.
    heldBefore_ = before.is_number_unsigned() ? before.get<std::uint64_t>() : 0;
    return;
  }
  if (message.is_object() && message.value("released", server::Json(false)) == true) {
    released_();
    return;
  }
  throw server::HttpError(400,
                          "this socket carries passes and revisions, and takes "
                          "{\"taken\"} and {\"released\": true} only: "
                          "edits go by PUT /api/document");
}

std::shared_ptr<PageSocket> PageSockets::open(server::SocketWaker waker, std::uint64_t revision,
                                              std::function<void()> released) {
  auto socket = std::make_shared<PageSocket>(std::move(waker), std::move(released));
  socket->document(revision);
  // Under the lock, so that a newer pass comes after the latest, not before.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (latest_) socket->pass(latestRevision_, latest_);
  sockets_.push_back(socket);
  return socket;
}

// The caller holds mutex_. The pointers returned keep the sockets alive while they are used.
std::vector<std::shared_ptr<PageSocket>> PageSockets::openSockets() {
  std::vector<std::shared_ptr<PageSocket>> open;
  for (const std::weak_ptr<PageSocket>& weak : sockets_) {
    if (std::shared_ptr<PageSocket> socket = weak.lock()) open.push_back(std::move(socket));
  }
  sockets_.assign(open.begin(), open.end());
  return open;
}

void PageSockets::document(std::uint64_t revision) {
  std::vector<std::shared_ptr<PageSocket>> open;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open = openSockets();
  }
  // No common lock is needed here, since each socket drops a revision older than one it has.
  for (const std::shared_ptr<PageSocket>& socket : open) socket->document(revision);
}

// Holds the lock throughout, because PageSocket::pass() keeps whichever frame comes last.
void PageSockets::pass(std::uint64_t revision, const std::shared_ptr<const std::string>& frame) {
  const std::lock_guard<std::mutex> lock(mutex_);
  latest_ = frame;
  latestRevision_ = revision;
  for (const std::shared_ptr<PageSocket>& socket : openSockets()) socket->pass(revision, frame);
}

// Affects only sockets opened later; a frame already waiting in an open one stays.
void PageSockets::revisionBegun() {
  const std::lock_guard<std::mutex> lock(mutex_);
  latest_.reset();
}

}  // namespace nqp::serve
