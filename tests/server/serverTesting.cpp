/*
 * Runs an HTTP and WebSocket server inside the test process and talks to it over plain sockets.
 * Route handlers run on the server's side and record deferred polls and socket feeds under the
 * toy's mutex, then signal its condition variable. Test threads first wait for those records, then
 * release the polls or offer bytes to the feeds. The raw client sends requests unchanged and
 * collects bytes until a full answer parses or the connection ends, so a failed exchange shows up
 * as status 0.
 */
#include "serverTesting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <deque>
#include <stdexcept>
#include <thread>

namespace nqp::testing {

namespace http = boost::beast::http;
using server::BodyKind;
using server::Json;
using server::Request;
using server::Responder;

server::ServerLimits toyLimits() {
  server::ServerLimits limits;
  limits.requestDeadline = std::chrono::milliseconds(1000);
  limits.idleTimeout = std::chrono::milliseconds(5000);
  // Longer than any test waits on a poll it answers itself.
  limits.longestDeferral = kPatience;
  // One thread: whatever waits must not hold it.
  limits.threads = 1;
  return limits;
}

// One socket's outgoing messages: a queue of text echoes and a single slot for binary data. Its
// mutex guards both, since tests fill the slot while the server drains it.
class ToyServer::Feed : public server::SocketFeed {
 public:
  explicit Feed(server::SocketWaker waker) : waker_(std::move(waker)) {}

  void offer(std::shared_ptr<const std::string> bytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Overwrites an offer not yet taken: after offers 1, 2 and 3 without a next() between them,
      // only 3 is sent.
      newest_ = std::move(bytes);
    }
    // Woken after the lock is released, so a next() that follows at once can take the mutex.
    waker_.wake();
  }
  std::optional<server::SocketMessage> next() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!echoes_.empty()) {
      server::SocketMessage echo{std::move(echoes_.front()), false};
      echoes_.pop_front();
      return echo;
    }
    // Moving the pointer out empties the slot, so one offer is sent once and the following call
    // returns nothing.
    if (newest_) return server::SocketMessage{std::move(newest_), true};
    return std::nullopt;
  }
  void received(const Json& message) override {
    if (message.is_object() && message.contains("refuse")) {
      throw server::HttpError(422, "toy refusal");
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only queues the reply without waking the socket; it leaves on a later next(), ahead of any
    // binary offer.
    echoes_.push_back(std::make_shared<const std::string>(server::dumped({{"echo", message}})));
  }

 private:
  const server::SocketWaker waker_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<const std::string>> echoes_;
  std::shared_ptr<const std::string> newest_;
};

ToyServer::ToyServer(server::ServerLimits limits) {
  // Port 0 lets the system pick a free port. Listening must come before start, because the access
  // check is built from the port obtained here.
  port_ = server_.listen("127.0.0.1", 0);
  server_.start(server::Site(routes(), server::localAccess("127.0.0.1", port_, token_), limits));
}

// Handlers use the mutex, condition variable and lists, which are declared after the server and so
// destroyed before it. Stopping first keeps handlers from touching destroyed members.
ToyServer::~ToyServer() {
  // The polls' responders outlive the server here, as a route's may.
  server_.stop();
}

server::Router ToyServer::routes() {
  server::Router router;
  router.route("GET", "/status", BodyKind::none, [](const Request&, const Responder& responder) {
    responder.answer(server::jsonResponse(200, {{"ok", true}}));
  });
  router.route("PUT", "/echo", BodyKind::json,
               [](const Request& request, const Responder& responder) {
                 responder.answer(server::jsonResponse(200, {{"echo", request.json}}));
               });
  router.route("POST", "/text", BodyKind::text,
               [](const Request& request, const Responder& responder) {
                 responder.answer(server::jsonResponse(200, {{"bytes", request.body.size()}}));
               });
  router.route(
      "GET", "/poll", BodyKind::none, [this](const Request& request, const Responder& responder) {
        const std::string* wait = request.parameter("wait");
        // Without a wait parameter the poll falls back to 204 after 10 seconds, within the 20
        // second deferral limit; wait=50 makes that 50 ms. The fallback is set before the poll is
        // listed, so a test that sees the poll can rely on it.
        responder.answerAfter(std::chrono::milliseconds(wait != nullptr ? std::stoi(*wait) : 10000),
                              server::Response{204, "", "", {}});
        const std::lock_guard<std::mutex> lock(mutex_);
        polls_.push_back(responder);
        changed_.notify_all();
      });
  router.route("GET", "/never", BodyKind::none, [](const Request&, const Responder&) {});
  router.route("GET", "/big", BodyKind::none, [](const Request&, const Responder& responder) {
    responder.answer(server::Response{200, "text/plain", std::string(kBigAnswerBytes, 'b'), {}});
  });
  // The body is built once, when the routes are made, and each answer passes on the same pointer
  // instead of copying 32 MiB.
  router.route("GET", "/shared", BodyKind::none,
               [shared = std::make_shared<const std::string>(kBigAnswerBytes, 's')](
                   const Request&, const Responder& responder) {
                 responder.answer(server::Response{200, "text/plain", shared, {}});
               });
  router.route("GET", "/refuse", BodyKind::none, [](const Request&, const Responder&) {
    throw server::HttpError(422, "toy refusal", "x");
  });
  router.socket("/api/socket", [this](const Request&, const server::SocketWaker& waker) {
    auto feed = std::make_shared<Feed>(waker);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Held weakly, so this list doesn't keep a closed socket's feed alive. Entries are not
    // removed, so awaitSockets counts sockets opened so far, not those still open.
    sockets_.push_back(feed);
    changed_.notify_all();
    return feed;
  });
  return router;
}

bool ToyServer::awaitPolls(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Timed-out polls stay listed until releasePolls, so they count here too.
  return changed_.wait_for(lock, kPatience, [&] { return polls_.size() >= count; });
}

bool ToyServer::awaitSockets(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return sockets_.size() >= count; });
}

bool ToyServer::awaitConnections(std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // Polls every 5 ms, as changed_ is not signalled for connections. The count must match exactly,
  // unlike the "at least" of the other waits.
  while (server_.connections() != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ToyServer::releasePolls() {
  std::vector<Responder> polls;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Taking the list under the lock lets the answers go out without holding it, and a second
    // release finds no poll to answer twice.
    polls.swap(polls_);
  }
  for (const Responder& poll : polls) poll.answer(server::jsonResponse(200, {{"released", true}}));
}

void ToyServer::offer(const std::string& bytes) {
  const auto shared = std::make_shared<const std::string>(bytes);
  // The toy's mutex is taken before each feed's; feeds never take the toy's, so the order can't
  // invert.
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::weak_ptr<Feed>& weak : sockets_) {
    if (const std::shared_ptr<Feed> feed = weak.lock()) feed->offer(shared);
  }
}

RawClient::RawClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (socket_ < 0) throw std::runtime_error("no socket");
  timeval patience{};
  patience.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPatience).count();
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // The destructor doesn't run when a constructor throws, so the descriptor is closed here.
    close(socket_);
    throw std::runtime_error("cannot connect to the test's server");
  }
}

RawClient::~RawClient() { close(socket_); }

bool RawClient::send(const std::string& bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a signal that would end the test process.
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawClient::receive(bool oneAnswer) const {
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = recv(socket_, chunk, sizeof(chunk), 0);
    // Close, error and the 20 second timeout all end here, returning whatever had arrived.
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (oneAnswer && parsedAnswer(bytes).status != 0) return bytes;
  }
}

std::string RawClient::receiveSome() const {
  char chunk[16384];
  const ssize_t n = recv(socket_, chunk, sizeof(chunk), 0);
  return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : "";
}

RawAnswer RawClient::answer() const { return parsedAnswer(receive(true)); }

bool RawClient::closedByServer() const {
  char byte = 0;
  for (;;) {
    const ssize_t n = recv(socket_, &byte, 1, 0);
    if (n == 0) return true;
    // Unread data is discarded on the way to the end. A reset counts as closed; a timeout does
    // not.
    if (n < 0) return errno == ECONNRESET;
  }
}

std::string RawAnswer::field(const std::string& name) const {
  const auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

RawAnswer parsedAnswer(const std::string& bytes) {
  http::response_parser<http::string_body> parser;
  // Without eager, the parser would stop after the header. The body limit is lifted because the
  // default is smaller than the 32 MiB answers.
  parser.eager(true);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(bytes), error);
  RawAnswer answer;
  if (error || !parser.is_done()) return answer;
  const auto& message = parser.get();
  answer.status = message.result_int();
  for (const auto& field : message) {
    // A repeated field keeps its last value, and lookups are case-sensitive.
    answer.fields[std::string(field.name_string())] = std::string(field.value());
  }
  answer.body = message.body();
  return answer;
}

RawAnswer status(const ToyServer& toy) {
  RawClient client(toy.port());
  client.send("GET /status?token=" + toy.token() + " HTTP/1.1\r\nHost: " + toy.host() +
              "\r\nConnection: close\r\n\r\n");
  return client.answer();
}

}  // namespace nqp::testing
