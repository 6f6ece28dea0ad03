// Everything a client may make the server hold, bounded before it is read.
#pragma once

#include <chrono>
#include <cstddef>

namespace nqp::server {

struct ServerLimits {
  // A request's line and header fields together; beyond it 431.
  std::size_t headerBytes = std::size_t{8} * 1024;
  // A request's body, counted as it is read, chunked or not; beyond it 413.
  std::size_t bodyBytes = std::size_t{1} << 20;
  // From a request's first byte to its last, however slowly it trickles.
  std::chrono::milliseconds requestDeadline{5000};
  // A kept-alive connection that sends nothing for this long is closed.
  std::chrono::milliseconds idleTimeout{15000};
  // For a client to take an answer or one socket message, or for a
  // WebSocket handshake to finish.
  std::chrono::milliseconds writeDeadline{10000};
  // A deferred answer (a long poll) that its handler never gives is 503 then.
  std::chrono::milliseconds longestDeferral{30000};
  // Open connections, sockets included. A new one beyond it closes the
  // oldest connection that has not presented the token, else the one idle
  // longest; with neither, the new one is closed.
  std::size_t connections = 256;
  // Open WebSockets, and answers deferred at once (long polls); one beyond
  // its bound closes the oldest socket, or answers the oldest deferred
  // request 503. Together well below `connections`, so that the rest stay
  // for short requests whatever the token's holders keep open.
  std::size_t sockets = 32;
  std::size_t deferredAnswers = 64;
  // Bytes of answers written but not yet taken by their clients, an answer
  // shared by several clients counted once; an answer larger than
  // `smallAnswerBytes` that would pass it is 503 instead. Small answers
  // (errors, statuses, most documents and files) always go: the connection
  // bound bounds them.
  std::size_t answerBytes = std::size_t{64} << 20;
  std::size_t smallAnswerBytes = std::size_t{64} * 1024;
  // One WebSocket message received.
  std::size_t messageBytes = std::size_t{1} << 20;
  // Replies to a socket's messages (their errors) waiting to go out; while
  // there are this many, the socket reads no further message.
  std::size_t queuedReplies = 16;
  // Arrays and objects inside one another in a JSON body or message.
  int jsonDepth = 64;
  // Threads running the server's I/O; no connection holds one while it waits.
  int threads = 2;
};

}  // namespace nqp::server
