/*
 * Turns Beast's asynchronous socket operations into blocking calls with a time limit. The
 * constructor connects and then performs the WebSocket handshake, keeping an error from either
 * step instead of throwing it, so a caller checks opened() before reading or writing. Both steps,
 * and each later read or write, go through await(), which runs the client's own io_context on the
 * calling thread until the operation ends or the patience runs out.
 */
#include "webSocketClient.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace nqp::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

std::string WebSocketClient::host(int port) { return "127.0.0.1:" + std::to_string(port); }

WebSocketClient::WebSocketClient(int port, const std::string& token, const std::string& origin,
                                 std::chrono::seconds patience, int receiveBuffer)
    : socket_(io_), patience_(patience) {
  // A pass of the largest picture the page asks for, 4096 x 4096 RGBA.
  socket_.read_message_max(std::size_t{256} << 20);
  socket_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
    if (!origin.empty()) request.set(beast::http::field::origin, origin);
  }));
  const tcp::endpoint server(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  if (receiveBuffer > 0) {
    // Set before the connection is made, it keeps the kernel from growing it.
    socket_.next_layer().open(tcp::v4());
    socket_.next_layer().set_option(net::socket_base::receive_buffer_size(receiveBuffer));
  }
  handshake_ = await([&](const Done& done) { socket_.next_layer().async_connect(server, done); });
  if (handshake_) return;
  handshake_ = await([&](const Done& done) {
    socket_.async_handshake(host(port), "/api/socket?token=" + token, done);
  });
}

beast::error_code WebSocketClient::await(const std::function<void(Done)>& start) {
  beast::error_code result = net::error::timed_out;
  bool done = false;
  // An io_context that ran out of work stays stopped, so without this the next operation's handler
  // would not run.
  io_.restart();
  start([&](const beast::error_code& error) {
    result = error;
    done = true;
  });
  io_.run_for(patience_);
  // Closing the socket aborts the pending operation, and the second run lets its handler finish
  // while the locals and buffers it refers to still exist. That handler stores the abort error in
  // result, so timed_out is set again afterwards.
  if (!done) {
    beast::error_code ignored;
    socket_.next_layer().close(ignored);
    io_.restart();
    io_.run();
    result = net::error::timed_out;
  }
  return result;
}

std::pair<std::string, bool> WebSocketClient::read() {
  beast::flat_buffer buffer;
  const beast::error_code error = await([&](const Done& done) {
    // Copies done, because the parameter refers to a temporary that is gone before the handler
    // runs.
    socket_.async_read(buffer, [done](const beast::error_code& e, std::size_t) { done(e); });
  });
  if (error) throw beast::system_error(error);
  return {beast::buffers_to_string(buffer.data()), socket_.got_text()};
}

int WebSocketClient::closeCode() {
  try {
    read();
    return 0;
  } catch (const beast::system_error& e) {
    // Any error other than a completed close, timed_out included, gives -1.
    return e.code() == websocket::error::closed ? socket_.reason().code : -1;
  }
}

void WebSocketClient::write(const std::string& bytes, bool binary) {
  socket_.binary(binary);
  const beast::error_code error = await([&](const Done& done) {
    socket_.async_write(net::buffer(bytes),
                        [done](const beast::error_code& e, std::size_t) { done(e); });
  });
  if (error) throw beast::system_error(error);
}

void WebSocketClient::sendText(const std::string& text) { write(text, false); }

void WebSocketClient::sendBinary(const std::string& bytes) { write(bytes, true); }

}  // namespace nqp::testing
