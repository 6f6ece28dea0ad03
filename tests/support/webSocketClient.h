// A WebSocket client for the tests of the server's sockets: connected to
// 127.0.0.1:port, its handshake sent with the token and, when one is given,
// an Origin; every read and write waits at most a generous patience (a
// harness's, not a figure under test), so that a server that sends nothing
// fails the test instead of hanging it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace nqp::testing {

class WebSocketClient {
 public:
  // `receiveBuffer`, when not 0, fixes the socket's receive buffer at about
  // that many bytes: a client slow to take what it is sent.
  WebSocketClient(int port, const std::string& token, const std::string& origin = "",
                  std::chrono::seconds patience = std::chrono::seconds(30), int receiveBuffer = 0);

  // 127.0.0.1:port, as the handshake names the server.
  static std::string host(int port);
  // Whether the handshake passed.
  bool opened() const { return !handshake_; }

  // The next message, and whether it was text; throws beast::system_error
  // when the socket closes first or nothing comes in time.
  std::pair<std::string, bool> read();
  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);
  // How the socket ends, read on: the code of the server's close frame; 0
  // when a message comes instead; -1 when the connection ends without a
  // frame, or nothing comes in time.
  int closeCode();
  // The reason the server's close frame gave.
  std::string closeReason() const { return std::string(socket_.reason().reason); }
  // The connection's descriptor, for a harness that shuts it from another
  // thread to end a read.
  int descriptor() { return socket_.next_layer().native_handle(); }

 private:
  using Done = std::function<void(const boost::beast::error_code&)>;
  // Runs the operation `start` begins until it is done or the patience
  // runs out (then the connection is closed): its error, or timed_out.
  boost::beast::error_code await(const std::function<void(Done)>& start);
  void write(const std::string& bytes, bool binary);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
  std::chrono::seconds patience_;
  boost::beast::error_code handshake_;
};

}  // namespace nqp::testing
