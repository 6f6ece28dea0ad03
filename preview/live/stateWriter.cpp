/*
 * Runs one thread that sleeps until changed() or stop() wakes it, then asks for the state and
 * hands it to writeStateFile(). The flags and the last error are shared under mutex_, which is let
 * go during the write, so changed() and error() do not wait for the disk.
 */
#include "preview/live/stateWriter.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "preview/live/stateFile.h"

namespace nqp::live {

StateWriter::StateWriter(std::filesystem::path file, std::function<Json()> state)
    : file_(std::move(file)), state_(std::move(state)), thread_([this] { run(); }) {}

StateWriter::~StateWriter() { stop(); }

void StateWriter::changed() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    dirty_ = true;
  }
  wake_.notify_one();
}

void StateWriter::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::string StateWriter::error() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void StateWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return dirty_ || stopping_; });
    // The thread ends only with nothing left to write, so a change pending at stop() is written
    // first.
    if (!dirty_) return;
    // Cleared before the state is asked for: a change that comes during the write sets it again
    // and causes another.
    dirty_ = false;
    lock.unlock();
    write();
    lock.lock();
  }
}

void StateWriter::write() {
  std::string error;
  try {
    writeStateFile(file_, state_());
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (error == error_) return;
  if (!error.empty()) {
    std::fprintf(stderr, "nqpreview: warning: the session is not kept: %s\n", error.c_str());
  } else {
    std::fprintf(stderr, "nqpreview: the session is kept in %s again\n", file_.c_str());
  }
  error_ = std::move(error);
}

}  // namespace nqp::live
