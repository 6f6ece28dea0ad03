// The render worker's passes on their way to the session, as the
// refinement tells of them: each picture put in a slot of memory the
// session maps too (passPictures.h) and sent with what the record held
// then; and, now and then, the refinement's state when it has changed. A
// thread of its own sends both, in the order told, so that the refinement's
// next pass starts at once: copying a 1920x1080 pass into its slot and
// waking the session's reader kept every render thread idle for 10 to 15 ms
// a pass when the refinement's thread did it. A few passes wait at most;
// beyond them the teller waits, as it did for a slot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "preview/io/image.h"
#include "preview/live/passPictures.h"
#include "preview/live/refinement.h"
#include "preview/live/workerChannel.h"

namespace nqp::live {

class PassSender {
 public:
  // How often the refinement's state is looked at for a change to tell of.
  static constexpr auto kStateLook = std::chrono::milliseconds(200);
  // Passes told and not yet being sent, at most.
  static constexpr std::size_t kMostWaiting = 4;

  explicit PassSender(WorkerChannel& channel);
  ~PassSender();
  PassSender(const PassSender&) = delete;
  PassSender& operator=(const PassSender&) = delete;

  // From the refinement's listener, on any thread: returns once the pass
  // waits to be sent, which it does at once unless kMostWaiting do.
  void tell(const RefinedPass& pass, const Refinement& refinement);
  // The refinement whose state is told from now on.
  void follow(std::shared_ptr<Refinement> refinement);

 private:
  // Its implicit move is noexcept, and so is nlohmann's, whose unmarked
  // helpers clang-tidy cannot see do not throw.
  struct Told {  // NOLINT(bugprone-exception-escape)
    Wire message;
    std::shared_ptr<const Image> image;
  };

  void run();
  void send(Told& told);
  void sendState(const RefinementStatus& status);

  WorkerChannel& channel_;
  PictureSlots pictures_;  // the sending thread's alone
  Wire lastState_;         // the sending thread's alone
  std::mutex mutex_;
  std::condition_variable wake_;  // a pass told, or stopping
  std::condition_variable room_;  // a pass taken to be sent, or stopping
  std::deque<Told> told_;
  std::shared_ptr<Refinement> refinement_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace nqp::live
