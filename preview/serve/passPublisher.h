// The session's passes on their way to the page: each pass framed once as
// raw pixels, on a thread of its own (not the refinement's, whose next pass
// it would delay), and handed to every open socket at once (pageSockets.h);
// a PNG is made on the same thread only for long polls waiting for it,
// after the frames, so that a poll never delays the page's picture, and is
// shared by every poll it answers. A waiting poll holds no thread: its
// responder is kept until a pass answers it, or its own timer does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "preview/live/refinement.h"
#include "preview/serve/pageSockets.h"
#include "preview/server/responder.h"

namespace nqp::serve {

// A pass as it goes out: its numbers and picture, the WebSocket frame, and
// the PNG once a poll has asked for it.
struct EncodedPass {
  live::RefinedPass pass;
  std::shared_ptr<const std::string> frame;
  std::shared_ptr<const std::string> png;
};

// The answer to GET /api/render: the PNG (shared, not copied) with
// X-NQ-Revision, X-NQ-Pass, X-NQ-Samples, X-NQ-Target and X-NQ-Mrays, and
// X-NQ-Coarse: 1 for a coarse pass.
server::Response passResponse(const EncodedPass& encoded);
// The pass framed for the sockets; no PNG yet.
EncodedPass framedPass(const live::RefinedPass& pass);

class PassPublisher {
 public:
  explicit PassPublisher(PageSockets& sockets);
  ~PassPublisher();
  PassPublisher(const PassPublisher&) = delete;
  PassPublisher& operator=(const PassPublisher&) = delete;

  // What the session tells of (Session::onPass): from any thread, at once.
  void tell(const live::RefinedPass& pass);
  // Answers the responder with the first pass newer than pass `pass` of
  // `revision` (later revisions are newer), at once when it is there.
  void answerAfter(std::uint64_t revision, int pass, const server::Responder& responder);
  // Ends the encoding thread; later passes go nowhere.
  void stop();

 private:
  struct Waiter {
    std::uint64_t revision;
    int pass;
    server::Responder responder;
  };
  void encode();
  // The latest framed pass, when it is of the newest revision told of.
  std::shared_ptr<const EncodedPass> current() const;
  // Whether a poll waits for the current pass and it has no PNG yet.
  bool pngWanted() const;
  // Answers the polls the current pass is newer than; under the lock, the
  // answers given after it.
  std::vector<Waiter> answeredPolls();

  PageSockets& sockets_;
  mutable std::mutex mutex_;
  std::condition_variable told_;
  live::RefinedPass newest_;                    // the newest told of, without its image
  std::optional<live::RefinedPass> unencoded_;  // for the thread to frame
  std::shared_ptr<const EncodedPass> encoded_;
  std::vector<Waiter> waiters_;
  bool stopping_ = false;
  std::thread encoder_;  // last: started once everything it uses is there
};

}  // namespace nqp::serve
