// What each of the page's sockets is sent, decided at this one place.
//
//   {"document": R}  text: the newest revision of the document the socket
//                    has not been told of, when it opens and after each
//                    accepted edit; only the newest waits
//   a pass frame     binary (passFrame.h): the newest pass; only the newest
//                    waits, so a socket slow to read gets the latest pass,
//                    not a backlog
//
// Texts go before passes. A page that tells of each pass it has taken
// ({"taken": true, "before": R}) is sent the next only then, and none of a
// revision before R (the newest of those waits; `before` 0 or left out
// holds none back): a browser buffers what the socket brings and hands it
// over slowly, so that passes sent ahead of it, or of a revision an edit
// has replaced, would stand between a new revision's first pass and the
// page. {"released": true} tells that the hand that made the last edits
// let go; any other message is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preview/server/socketFeed.h"

namespace nqp::serve {

// One socket's feed.
class PageSocket : public server::SocketFeed {
 public:
  // `released` is called for each {"released": true}.
  PageSocket(server::SocketWaker waker, std::function<void()> released)
      : waker_(std::move(waker)), released_(std::move(released)) {}

  // From any thread.
  void document(std::uint64_t revision);
  void pass(std::uint64_t revision, std::shared_ptr<const std::string> frame);

  std::optional<server::SocketMessage> next() override;
  void received(const server::Json& message) override;

 private:
  const server::SocketWaker waker_;
  const std::function<void()> released_;
  std::mutex mutex_;
  std::optional<std::uint64_t> untold_;  // the newest revision not yet told
  std::optional<std::uint64_t> told_;
  std::shared_ptr<const std::string> frame_;  // the newest pass not yet sent
  std::uint64_t frameRevision_ = 0;
  bool paced_ = false;            // the page tells of each pass it has taken
  bool passUntaken_ = false;      // the last pass sent is not yet taken
  std::uint64_t heldBefore_ = 0;  // passes of older revisions wait
};

// Every open socket of the page's.
class PageSockets {
 public:
  // The feed of a socket just opened: it is told `revision`, the
  // document's, and sent the latest pass, if there is one.
  std::shared_ptr<PageSocket> open(server::SocketWaker waker, std::uint64_t revision,
                                   std::function<void()> released);
  // From any thread: an accepted edit's revision, to every socket.
  void document(std::uint64_t revision);
  // From any thread, in the order of the passes: the newest pass, to every
  // socket and to each opened later until a newer revision begins.
  void pass(std::uint64_t revision, const std::shared_ptr<const std::string>& frame);
  void revisionBegun();

 private:
  // The open sockets, those closed since let go of.
  std::vector<std::shared_ptr<PageSocket>> openSockets();

  std::mutex mutex_;
  std::vector<std::weak_ptr<PageSocket>> sockets_;
  std::shared_ptr<const std::string> latest_;
  std::uint64_t latestRevision_ = 0;
};

}  // namespace nqp::serve
