// WebSockets on the toy socket route: the handshake checked like any
// request; the feed asked for a message only when the socket is free to
// send it, so a slow client gets the newest, not a backlog; text messages
// parsed within the depth bound; the socket closed only for its own fault
// or to keep within the server's bound of open sockets, with a close frame
// where one can reach the client.
#include <gtest/gtest.h>

#include <boost/beast/websocket/rfc6455.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "serverTesting.h"
#include "tests/support/webSocketClient.h"

namespace nqp::testing {
namespace {

namespace websocket = boost::beast::websocket;

std::string own(const ToyServer& toy) { return "http://" + toy.host(); }

// The socket of the toy server's, opened with the page's origin.
std::unique_ptr<WebSocketClient> opened(const ToyServer& toy) {
  auto client = std::make_unique<WebSocketClient>(toy.port(), toy.token(), own(toy), kPatience);
  if (!client->opened()) throw std::runtime_error("the toy socket did not open");
  return client;
}

TEST(WebSocket, TheHandshakeIsCheckedLikeAnyRequest) {
  ToyServer toy;
  const struct {
    const char* name;
    std::string host;
    std::string origin;
    std::string token;
    unsigned status;
  } cases[] = {
      {"the page's own origin", toy.host(), own(toy), toy.token(), 101},
      {"no origin: not a browser", toy.host(), "", toy.token(), 101},
      {"the Host in capitals", "LOCALHOST:" + std::to_string(toy.port()),
       "http://localhost:" + std::to_string(toy.port()), toy.token(), 101},
      {"another origin", toy.host(), "http://evil.example", toy.token(), 403},
      {"another port of this host", toy.host(), "http://127.0.0.1:1", toy.token(), 403},
      {"no token", toy.host(), own(toy), "", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(toy.port());
    client.send("GET /api/socket?token=" + c.token + " HTTP/1.1\r\nHost: " + c.host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                (c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n") + "\r\n");
    const RawAnswer answer = client.answer();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.field("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer.field("Cache-Control"), "no-store");
    EXPECT_EQ(answer.field("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_NE(answer.field("Content-Security-Policy").find("connect-src 'self' ws://" + c.host),
              std::string::npos);
  }
}

TEST(WebSocket, TheSocketPathWithoutAnUpgradeIsRefused) {
  ToyServer toy;
  RawClient client(toy.port());
  client.send("GET /api/socket?token=" + toy.token() + " HTTP/1.1\r\nHost: " + toy.host() +
              "\r\n\r\n");
  EXPECT_EQ(client.answer().status, 400U);
}

TEST(WebSocket, AMessageTheFeedGivesReachesTheSocketAsItIs) {
  ToyServer toy;
  const auto client = opened(toy);
  ASSERT_TRUE(toy.awaitSockets(1));
  toy.offer(std::string("\x00\x01 bytes", 8));
  const auto [message, text] = client->read();
  EXPECT_FALSE(text);
  EXPECT_EQ(message, std::string("\x00\x01 bytes", 8));
}

TEST(WebSocket, TheFeedIsAskedOnlyWhenTheSocketIsFreeSoASlowClientGetsTheNewest) {
  ToyServer toy;
  const auto client = opened(toy);
  ASSERT_TRUE(toy.awaitSockets(1));
  // Each message 1 MiB, its number in its first byte: more than the
  // sockets' buffers hold before the client reads.
  const int last = 40;
  for (int offered = 1; offered <= last; ++offered) {
    toy.offer(std::string(1, static_cast<char>(offered)) + std::string(std::size_t{1} << 20, 'm'));
  }
  std::vector<int> received;
  while (received.empty() || received.back() != last) {
    received.push_back(client->read().first.at(0));
  }
  EXPECT_LT(received.size(), static_cast<std::size_t>(last));
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
}

TEST(WebSocket, TextMessagesAreParsedWithinTheDepthBound) {
  ToyServer toy;
  const auto client = opened(toy);
  const struct {
    std::string message;
    std::string answer;
  } cases[] = {
      {R"({"a":[1,2]})", R"({"echo":{"a":[1,2]}})"},
      {std::string(65, '[') + std::string(65, ']'),
       R"({"error":"JSON nested deeper than 64 levels"})"},
      {"{\"a\"", R"({"error":"malformed JSON: parse error at line 1, column 5: syntax error )"
                 R"(while parsing object separator - unexpected end of input; expected ':'"})"},
      {R"({"refuse":1})", R"({"error":"toy refusal"})"},
  };
  for (const auto& c : cases) {
    client->sendText(c.message);
    const auto [answer, text] = client->read();
    EXPECT_TRUE(text);
    EXPECT_EQ(answer, c.answer);
  }
}

// Replies to its messages wait for a client slow to read, behind a message
// it has not taken yet: the socket reads no more while they are many, and
// none is lost.
TEST(WebSocket, RepliesAClientLeavesUnreadHoldItsMessagesBackNotCloseIt) {
  ToyServer toy;
  const auto client = opened(toy);
  ASSERT_TRUE(toy.awaitSockets(1));
  // More than the sockets' buffers hold: its write waits for the client.
  const std::string large(std::size_t{32} << 20, 'l');
  toy.offer(large);
  const int sent = 200;
  for (int i = 0; i < sent; ++i) client->sendText("{" + std::to_string(i));
  EXPECT_EQ(client->read().first.size(), large.size());
  for (int i = 0; i < sent; ++i) {
    const std::string reply = client->read().first;
    ASSERT_EQ(reply.find(R"({"error":"malformed JSON)"), 0U) << i << ": " << reply;
  }
  client->sendText("[1]");
  EXPECT_EQ(client->read().first, R"({"echo":[1]})");
}

TEST(WebSocket, ASocketIsClosedForItsOwnFaultsWithACloseFrame) {
  server::ServerLimits limits = toyLimits();
  limits.messageBytes = 1024;
  ToyServer toy(limits);
  const struct {
    const char* name;
    std::string message;
    bool binary;
    int closeCode;
  } cases[] = {
      {"a message over the limit", "[\"" + std::string(2048, 'a') + "\"]", false,
       websocket::close_code::too_big},
      {"a binary message", "\x01\x02", true, websocket::close_code::unknown_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = opened(toy);
    if (c.binary) {
      client->sendBinary(c.message);
    } else {
      client->sendText(c.message);
    }
    const int ended = client->closeCode();
    // Boost 1.74's teardown (websocket/impl/teardown.hpp) may close the
    // server's end before it has read the client's close reply, as it tests
    // a stale byte count for "nothing read": the client then sees a reset in
    // place of the frame. Either way the server has closed the socket, not
    // left it waiting, nor answered the message.
    EXPECT_TRUE(ended == c.closeCode || ended == -1) << ended;
  }
}

TEST(WebSocket, TheOldestSocketBeyondTheBoundIsClosedWithACloseFrame) {
  server::ServerLimits limits = toyLimits();
  limits.sockets = 2;
  ToyServer toy(limits);
  const auto oldest = opened(toy);
  ASSERT_TRUE(toy.awaitSockets(1));
  const auto middle = opened(toy);
  ASSERT_TRUE(toy.awaitSockets(2));
  const auto newest = opened(toy);
  EXPECT_EQ(oldest->closeCode(), websocket::close_code::policy_error);
  EXPECT_EQ(oldest->closeReason(), "more than 2 sockets open: the oldest closes");
  for (WebSocketClient* open : {middle.get(), newest.get()}) {
    open->sendText("[2]");
    EXPECT_EQ(open->read().first, R"({"echo":[2]})");
  }
}

// A client slow to read is sent less, and stays; one that takes nothing
// for the write deadline is cut off (no close frame can pass the message it
// has not taken).
TEST(WebSocket, OnlyASocketThatTakesNothingForTheWriteDeadlineIsClosed) {
  server::ServerLimits limits = toyLimits();
  limits.writeDeadline = std::chrono::milliseconds(1000);
  // Longer than the test: no socket is closed for answering no ping.
  limits.idleTimeout = std::chrono::minutes(1);
  const struct {
    const char* name;
    std::chrono::milliseconds readEvery;  // 0: never
    bool closed;
  } cases[] = {
      {"a client that reads a message every 100 ms", std::chrono::milliseconds(100), false},
      {"a client that reads nothing", std::chrono::milliseconds(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToyServer toy(limits);
    const auto client = opened(toy);
    ASSERT_TRUE(toy.awaitSockets(1));
    // 4 MiB messages for three times the deadline: a few fill the buffers.
    const std::string message(std::size_t{4} << 20, 'm');
    const auto until = std::chrono::steady_clock::now() + 3 * limits.writeDeadline;
    while (std::chrono::steady_clock::now() < until) {
      toy.offer(message);
      std::this_thread::sleep_for(c.readEvery.count() > 0 ? c.readEvery
                                                          : std::chrono::milliseconds(100));
      if (c.readEvery.count() > 0) client->read();
    }
    if (c.closed) {
      EXPECT_TRUE(toy.awaitConnections(0));
    } else {
      EXPECT_EQ(toy.server().connections(), 1U);
      client->sendText("[3]");
      std::string reply;
      while ((reply = client->read().first).size() == message.size()) {
      }
      EXPECT_EQ(reply, R"({"echo":[3]})");
    }
  }
}

}  // namespace
}  // namespace nqp::testing
