// The session's passes on their way to the page: each pass encoded once as
// PNG, on a thread of its own (not the refinement's, whose next pass it
// would delay), then given to the long polls waiting for it and to every
// open WebSocket. A waiting poll holds no thread: its responder is kept
// until a pass answers it, or its own timer does.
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
#include "preview/server/responder.h"
#include "preview/server/server.h"
#include "preview/server/socketReply.h"

namespace nqp::serve {

// A pass as it goes out: its numbers, its PNG, and the WebSocket frame.
struct EncodedPass {
  live::RefinedPass pass;  // the image let go once encoded
  std::string png;
  std::shared_ptr<const std::string> frame;
};

// The answer to GET /api/render: the PNG with X-NQ-Revision, X-NQ-Pass,
// X-NQ-Samples, X-NQ-Target and X-NQ-Mrays.
server::Response passResponse(const EncodedPass& encoded);
EncodedPass encodedPass(const live::RefinedPass& pass);

class PassPublisher {
 public:
  explicit PassPublisher(server::Server& server);
  ~PassPublisher();
  PassPublisher(const PassPublisher&) = delete;
  PassPublisher& operator=(const PassPublisher&) = delete;

  // What the session tells of (Session::onPass): from any thread, at once.
  void tell(const live::RefinedPass& pass);
  // Answers the responder with the first pass newer than pass `pass` of
  // `revision` (later revisions are newer), at once when it is there.
  void answerAfter(std::uint64_t revision, int pass, const server::Responder& responder);
  // The current revision's latest pass to a socket just opened.
  void greet(const server::SocketReply& socket);
  // Ends the encoding thread; later passes go nowhere.
  void stop();

 private:
  struct Waiter {
    std::uint64_t revision;
    int pass;
    server::Responder responder;
  };
  void encode();
  // The latest encoded pass, when it is of the newest revision told of.
  std::shared_ptr<const EncodedPass> current() const;

  server::Server& server_;
  mutable std::mutex mutex_;
  std::condition_variable told_;
  live::RefinedPass newest_;                    // the newest told of, without its image
  std::optional<live::RefinedPass> unencoded_;  // for the thread to encode
  std::shared_ptr<const EncodedPass> encoded_;
  std::vector<Waiter> waiters_;
  bool stopping_ = false;
  std::thread encoder_;  // last: started once everything it uses is there
};

}  // namespace nqp::serve
