// One end of the socket between the live session and its render worker:
// messages of JSON text, each framed by its length (4 bytes) and handing
// over the descriptors that go with it (files in memory). What a receiver
// takes is bounded before it is read: a message longer, nested deeper or
// with more descriptors than the bounds is the peer's fault (WireFault).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preview/io/descriptor.h"
#include "preview/live/workerMessages.h"

namespace nqp::live {

// Its implicit move is noexcept, and so is nlohmann's, whose unmarked
// helpers clang-tidy cannot see do not throw.
struct ChannelMessage {  // NOLINT(bugprone-exception-escape)
  Wire body;
  std::vector<Descriptor> descriptors;
};

struct ChannelBounds {
  std::size_t bytes;
  int depth;
};

// The most descriptors one message hands over.
constexpr std::size_t kMostDescriptors = 4;

class WorkerChannel {
 public:
  WorkerChannel(Descriptor socket, ChannelBounds bounds);

  // Whole or not at all, from any thread (one at a time); false once the
  // peer has gone. Never raises SIGPIPE.
  bool send(const Wire& body, const std::vector<int>& descriptors = {});
  // The next message, waiting for it; nothing once the peer has gone.
  // Throws WireFault for one that breaks the bounds or does not read.
  std::optional<ChannelMessage> receive();
  // Ends the conversation both ways: a receive() waiting on another thread
  // returns nothing.
  void close();

 private:
  // Fills `into` whole; false when the peer has gone first.
  bool readFully(std::string& into, std::vector<Descriptor>* descriptors);

  Descriptor socket_;
  ChannelBounds bounds_;
  std::mutex sending_;
};

}  // namespace nqp::live
