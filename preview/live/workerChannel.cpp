/*
 * Carries JSON messages and open descriptors over a stream socket. send() puts a length in front
 * of the text and passes the descriptors along with the first bytes; receive() reads the length,
 * checks it, then reads and parses exactly that many bytes. Since a stream has no message borders,
 * both sides loop until the whole frame has passed. Senders share a mutex, while receive() takes
 * none, so one thread at a time should read.
 */
#include "preview/live/workerChannel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace nqp::live {

namespace {

// Room for the descriptors of one message in a control message.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(int) * kMostDescriptors);

bool sentFully(int socket, const char* bytes, std::size_t size,
               const std::vector<int>& descriptors) {
  bool first = true;
  while (size > 0) {
    iovec part{const_cast<char*>(bytes), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[kControlBytes] = {};
    // Descriptors go with the first part that gets through. After an interrupted call nothing was
    // sent, so first stays true and they are attached again; after a partial send they must not go
    // twice.
    if (first && !descriptors.empty()) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
      std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    first = false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The descriptors a control message hands over, each closed when it goes.
void takeDescriptors(msghdr& message, std::vector<Descriptor>* into) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The header's own length is taken off before dividing: with two descriptors of 4 bytes each,
    // 8 bytes are left and the count is 2.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor = -1;
      std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      into->emplace_back(descriptor);
    }
  }
}

}  // namespace

WorkerChannel::WorkerChannel(Descriptor socket, ChannelBounds bounds)
    : socket_(std::move(socket)), bounds_(bounds) {}

bool WorkerChannel::send(const Wire& body, const std::vector<int>& descriptors) {
  // Too many descriptors are refused before a byte is sent, so the stream stays in step.
  if (descriptors.size() > kMostDescriptors) return false;
  // Text that is not valid UTF-8, as a file name may be, gets replacement characters instead of
  // making dump() throw.
  const std::string text = body.dump(-1, ' ', false, Wire::error_handler_t::replace);
  std::string frame(4, '\0');
  const auto length = static_cast<std::uint32_t>(text.size());
  // The length goes in the machine's own byte order, which receive() reads back the same way.
  std::memcpy(frame.data(), &length, sizeof(length));
  frame += text;
  // Held for the whole frame, or the parts of two messages could mix.
  const std::lock_guard<std::mutex> lock(sending_);
  return sentFully(socket_.get(), frame.data(), frame.size(), descriptors);
}

bool WorkerChannel::readFully(std::string& into, std::vector<Descriptor>* descriptors) {
  for (std::size_t done = 0; done < into.size();) {
    iovec part{into.data() + done, into.size() - done};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[kControlBytes];
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(socket_.get(), &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // Taken over before the check below, so that the descriptors that arrived are closed when it
    // throws.
    takeDescriptors(message, descriptors);
    if ((message.msg_flags & MSG_CTRUNC) != 0 || descriptors->size() > kMostDescriptors) {
      throw WireFault("a message hands over more descriptors than " +
                      std::to_string(kMostDescriptors));
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<ChannelMessage> WorkerChannel::receive() {
  ChannelMessage received;
  std::uint32_t length = 0;
  std::string header(sizeof(length), '\0');
  if (!readFully(header, &received.descriptors)) return std::nullopt;
  std::memcpy(&length, header.data(), sizeof(length));
  // Checked before the buffer is made, so a length alone cannot claim more memory than the bound.
  if (length > bounds_.bytes) {
    throw WireFault("a message of " + std::to_string(length) + " bytes, more than " +
                    std::to_string(bounds_.bytes));
  }
  std::string text(length, '\0');
  if (!readFully(text, &received.descriptors)) return std::nullopt;
  // Stopped where an array or object opens too deep, before anything deep
  // is built.
  const int deepest = bounds_.depth;
  // The outermost object opens at depth 0. With a bound of 2, {"a":[1]} opens at 0 and 1 and
  // passes, while {"a":[[1]]} opens a third level at 2 and is refused.
  const Wire::parser_callback_t bounded = [deepest](int around, Wire::parse_event_t event, Wire&) {
    if ((event == Wire::parse_event_t::object_start || event == Wire::parse_event_t::array_start) &&
        around >= deepest) {
      throw WireFault("a message nested deeper than " + std::to_string(deepest) + " levels");
    }
    return true;
  };
  try {
    received.body = Wire::parse(text, bounded);
  } catch (const Wire::exception& e) {
    throw WireFault(std::string("a message that is not JSON: ") + e.what());
  }
  if (!received.body.is_object()) throw WireFault("a message that is not a JSON object");
  return received;
}

// Only shut down, not closed: a thread inside recvmsg() wakes with an end of stream, and the
// descriptor's number cannot pass to another file while it is in use.
void WorkerChannel::close() { shutdown(socket_.get(), SHUT_RDWR); }

}  // namespace nqp::live
