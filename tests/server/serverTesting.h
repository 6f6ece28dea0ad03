// What the transport's tests share: a server on a free port of 127.0.0.1
// with a toy route set, and a raw client that writes bytes as given and
// reads the answer as the server wrote it.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "preview/server/server.h"

namespace nqp::testing {

// Generous bounds for a test harness, not figures under test.
constexpr auto kPatience = std::chrono::seconds(20);

constexpr std::size_t kBigAnswerBytes = std::size_t{32} << 20;

// Short deadlines, so that the tests that wait for them are quick.
server::ServerLimits toyLimits();

// GET /status {"ok": true}; PUT /echo (JSON) {"echo": body}; POST /text
// (text) {"bytes": n}; GET /poll?wait=MS deferred until released or, after
// MS, 204; GET /never never answered; GET /big kBigAnswerBytes of text
// (more than the sockets' buffers hold), made afresh for each request, and
// GET /shared as many bytes, the same for every request; GET /refuse
// throws a 422 on field "x"; GET /api/socket a WebSocket whose feed sends
// {"echo": message} for each message (in order; {"refuse": ...} throws a
// 422 instead), and then the newest binary message offered.
class ToyServer {
 public:
  explicit ToyServer(server::ServerLimits limits = toyLimits());
  ~ToyServer();
  ToyServer(const ToyServer&) = delete;
  ToyServer& operator=(const ToyServer&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  server::Server& server() { return server_; }

  // Waits until `count` polls wait for their answer, or `count` sockets
  // have opened; false when they do not within the harness's patience.
  bool awaitPolls(std::size_t count);
  bool awaitSockets(std::size_t count);
  // Waits until the server holds `count` connections.
  bool awaitConnections(std::size_t count);
  // Answers every waiting poll with 200 {"released": true}.
  void releasePolls();
  // The newest binary message for every open socket.
  void offer(const std::string& bytes);

 private:
  class Feed;
  server::Router routes();

  std::string token_ = "0123456789abcdef0123456789abcdef";
  server::Server server_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<server::Responder> polls_;
  std::vector<std::weak_ptr<Feed>> sockets_;
};

struct RawAnswer {
  unsigned status = 0;  // 0: no answer came, the connection was closed
  std::map<std::string, std::string> fields;
  std::string body;

  // The field of that name as the server wrote it, or "".
  std::string field(const std::string& name) const;
};

// A client socket connected to 127.0.0.1:port, with the harness's patience
// on every read and write; closed when it goes.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the server no longer takes bytes.
  bool send(const std::string& bytes) const;
  // Everything until the server closes the connection; stops early on a
  // complete answer when `oneAnswer`.
  std::string receive(bool oneAnswer = false) const;
  // What one read gives.
  std::string receiveSome() const;
  // The first answer in what is received.
  RawAnswer answer() const;
  // True when the server has closed the connection (a read ends).
  bool closedByServer() const;

 private:
  int socket_ = -1;
};

// The answer parsed from raw bytes; status 0 when there is none.
RawAnswer parsedAnswer(const std::string& bytes);

// GET /status with the token, on a connection of its own.
RawAnswer status(const ToyServer& toy);

}  // namespace nqp::testing
