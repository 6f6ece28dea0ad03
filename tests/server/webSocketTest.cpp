// WebSockets on the toy socket route: the handshake checked like any
// request, passes pushed as binary frames (a slow client gets the latest,
// not a backlog), text messages parsed within the depth bound.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "preview/server/passFrame.h"
#include "serverTesting.h"

namespace nqp::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A client socket, opened when its handshake passed.
class SocketClient {
 public:
  SocketClient(const ToyServer& toy, const std::string& origin, const std::string& token)
      : socket_(io_) {
    tcp::socket connection(io_);
    connection.connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(toy.port())));
    timeval patience{};
    patience.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPatience).count();
    setsockopt(connection.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    socket_.next_layer() = std::move(connection);
    socket_.set_option(
        websocket::stream_base::decorator([origin](websocket::request_type& request) {
          if (!origin.empty()) request.set(http::field::origin, origin);
        }));
    socket_.handshake(toy.host(), "/api/socket?token=" + token, error_);
  }

  bool opened() const { return !error_; }
  websocket::stream<tcp::socket>& socket() { return socket_; }

  // The next message, and whether it was text.
  std::pair<std::string, bool> read() {
    beast::flat_buffer buffer;
    socket_.read(buffer);
    return {beast::buffers_to_string(buffer.data()), socket_.got_text()};
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> socket_;
  beast::error_code error_;
};

std::string own(const ToyServer& toy) { return "http://" + toy.host(); }

TEST(WebSocket, TheHandshakeIsCheckedLikeAnyRequest) {
  ToyServer toy;
  const struct {
    const char* name;
    std::string origin;
    std::string token;
    unsigned status;
  } cases[] = {
      {"the page's own origin", own(toy), toy.token(), 101},
      {"no origin: not a browser", "", toy.token(), 101},
      {"another origin", "http://evil.example", toy.token(), 403},
      {"another port of this host", "http://127.0.0.1:1", toy.token(), 403},
      {"no token", own(toy), "", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(toy.port());
    client.send("GET /api/socket?token=" + c.token + " HTTP/1.1\r\nHost: " + toy.host() +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                (c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n") + "\r\n");
    const RawAnswer answer = client.answer();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.field("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer.field("Cache-Control"), "no-store");
    EXPECT_NE(answer.field("Content-Security-Policy").find("connect-src 'self' ws://" + toy.host()),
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

TEST(WebSocket, APassReachesTheSocketWithItsRevisionNumberAndCounts) {
  ToyServer toy;
  SocketClient client(toy, own(toy), toy.token());
  ASSERT_TRUE(client.opened());
  ASSERT_TRUE(toy.awaitSockets(1));
  toy.server().broadcastPass({7, 3, 4, 16, 12.5F, 640, 480, true}, "picture");
  const auto [frame, text] = client.read();
  EXPECT_FALSE(text);
  const std::optional<server::PassHeader> header = server::passHeaderOf(frame);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->revision, 7U);
  EXPECT_EQ(header->pass, 3U);
  EXPECT_EQ(header->samples, 4U);
  EXPECT_EQ(header->target, 16U);
  EXPECT_EQ(header->megaRaysPerSecond, 12.5F);
  EXPECT_EQ(header->width, 640U);
  EXPECT_EQ(header->height, 480U);
  EXPECT_TRUE(header->coarse);
  EXPECT_EQ(frame.substr(server::kPassHeaderBytes), "picture");
}

TEST(WebSocket, AClientThatDoesNotReadGetsTheLatestPassNotABacklog) {
  ToyServer toy;
  SocketClient client(toy, own(toy), toy.token());
  ASSERT_TRUE(client.opened());
  ASSERT_TRUE(toy.awaitSockets(1));
  const std::string picture(std::size_t{1} << 20, 'p');
  const std::uint32_t last = 40;
  for (std::uint32_t pass = 1; pass <= last; ++pass) toy.server().broadcastPass({1, pass}, picture);
  std::vector<std::uint32_t> received;
  while (received.empty() || received.back() != last) {
    received.push_back(server::passHeaderOf(client.read().first)->pass);
  }
  EXPECT_LT(received.size(), last);
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
}

// One that tells of each pass it has taken gets the next only then, and the
// newest: none is sent ahead of it.
TEST(WebSocket, AClientThatTellsOfEachPassTakenGetsTheNewestOnceItHasTakenTheLast) {
  ToyServer toy;
  SocketClient client(toy, own(toy), toy.token());
  ASSERT_TRUE(client.opened());
  ASSERT_TRUE(toy.awaitSockets(1));
  const auto taken = [&] {
    client.socket().text(true);
    client.socket().write(net::buffer(std::string(R"({"taken":true})")));
  };
  taken();  // from now on paced; no answer comes to it, but to a message after it
  client.socket().write(net::buffer(std::string("{}")));
  EXPECT_EQ(client.read().first, R"({"echo":{}})");
  const auto pass = [&] { return server::passHeaderOf(client.read().first)->pass; };
  toy.server().broadcastPass({1, 1}, "one");
  EXPECT_EQ(pass(), 1U);
  // Not taken yet: the passes after it wait, the newest replacing the rest.
  for (std::uint32_t later = 2; later <= 5; ++later) toy.server().broadcastPass({1, later}, "more");
  taken();
  EXPECT_EQ(pass(), 5U);
  toy.server().broadcastPass({2, 1}, "next");
  taken();
  EXPECT_EQ(pass(), 1U);
  // Held back before revision 4: the newest of revision 3 waits until it
  // is no longer held.
  const auto takenBefore = [&](int revision) {
    client.socket().text(true);
    client.socket().write(
        net::buffer(R"({"taken":true,"before":)" + std::to_string(revision) + "}"));
  };
  takenBefore(4);
  toy.server().broadcastPass({3, 1}, "old");
  toy.server().broadcastPass({3, 2}, "old");
  toy.server().broadcastPass({4, 1}, "awaited");
  const auto header = [&] { return *server::passHeaderOf(client.read().first); };
  const server::PassHeader awaited = header();
  EXPECT_EQ(awaited.revision, 4U);
  EXPECT_EQ(awaited.pass, 1U);
  takenBefore(5);
  toy.server().broadcastPass({4, 2}, "held");
  takenBefore(0);  // the edit awaited was refused: what was held comes
  EXPECT_EQ(header().pass, 2U);
}

TEST(WebSocket, TextMessagesAreParsedWithinTheDepthBound) {
  ToyServer toy;
  SocketClient client(toy, own(toy), toy.token());
  ASSERT_TRUE(client.opened());
  const struct {
    std::string message;
    std::string answer;
  } cases[] = {
      {R"({"a":[1,2]})", R"({"echo":{"a":[1,2]}})"},
      {std::string(65, '[') + std::string(65, ']'),
       R"({"error":"JSON nested deeper than 64 levels"})"},
      {"{\"a\"", R"({"error":"malformed JSON: parse error at line 1, column 5: syntax error )"
                 R"(while parsing object separator - unexpected end of input; expected ':'"})"},
  };
  for (const auto& c : cases) {
    client.socket().text(true);
    client.socket().write(net::buffer(c.message));
    const auto [answer, text] = client.read();
    EXPECT_TRUE(text);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(WebSocket, AMessageOverTheLimitClosesTheSocket) {
  server::ServerLimits limits = toyLimits();
  limits.messageBytes = 1024;
  ToyServer toy(limits);
  SocketClient client(toy, own(toy), toy.token());
  ASSERT_TRUE(client.opened());
  client.socket().text(true);
  client.socket().write(net::buffer("[\"" + std::string(2048, 'a') + "\"]"));
  beast::flat_buffer buffer;
  beast::error_code error;
  client.socket().read(buffer, error);
  // Closed, not echoed. Boost 1.74's teardown (websocket/impl/teardown.hpp)
  // may close the server's end before it has read the client's close reply,
  // as it tests a stale byte count for "nothing read": the client then sees
  // the close frame, or a reset in its place. Either way the server has
  // closed the socket, not left it waiting.
  EXPECT_EQ(buffer.size(), 0U);
  if (error == websocket::error::closed) {
    EXPECT_EQ(client.socket().reason().code, websocket::close_code::too_big);
  } else {
    EXPECT_TRUE(error == net::error::not_connected || error == net::error::connection_reset)
        << error.message();
  }
}

TEST(WebSocket, ABinaryMessageClosesTheSocket) {
  ToyServer toy;
  SocketClient client(toy, own(toy), toy.token());
  ASSERT_TRUE(client.opened());
  client.socket().binary(true);
  client.socket().write(net::buffer(std::string("\x01\x02")));
  beast::flat_buffer buffer;
  beast::error_code error;
  client.socket().read(buffer, error);
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(client.socket().reason().code, websocket::close_code::unknown_data);
}

}  // namespace
}  // namespace nqp::testing
