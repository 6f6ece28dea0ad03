// Keeps a session's state file (stateFile.h) up to date on a thread of its
// own, so that no edit waits for the disk: told of each change, it writes
// the newest state as soon as the write before it is done, changes that
// came meanwhile in one write.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "preview/live/document.h"

namespace nqp::live {

class StateWriter {
 public:
  // state() gives the state to write; it is called on the writer's thread.
  // A write that fails is said once on stderr, and again when they work.
  StateWriter(std::filesystem::path file, std::function<Json()> state);
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // From any thread, at once: the state has changed.
  void changed();
  // Writes a change not yet written, then ends the thread.
  void stop();
  // Why the last write failed; "" when it did not.
  std::string error() const;

 private:
  void run();
  void write();

  const std::filesystem::path file_;
  const std::function<Json()> state_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool dirty_ = false;
  bool stopping_ = false;
  std::string error_;
  std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace nqp::live
