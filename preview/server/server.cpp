/*
 * Accepts TCP connections and runs them on a pool of threads that share one io_context. The order
 * is listen, start, stop: start needs an open acceptor, since accepting ends once it is closed.
 * Each accepted socket becomes an HttpConnection, which the connection table must admit before it
 * is started.
 */
#include "preview/server/server.h"

#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <utility>

#include "preview/server/httpConnection.h"

namespace nqp::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// The wait after a failed accept, so that an error that persists does not keep a thread spinning.
constexpr std::chrono::milliseconds kAcceptPause{50};

}  // namespace

// The timer shares the acceptor's strand, so their handlers never run at the same time.
Server::Io::Io() : acceptor(net::make_strand(context)), acceptPause(acceptor.get_executor()) {}

Server::Server() : io_(std::make_unique<Io>()) {}

Server::~Server() { stop(); }

int Server::listen(const std::string& address, int port) {
  try {
    const tcp::endpoint endpoint(net::ip::make_address(address), static_cast<unsigned short>(port));
    io_->acceptor.open(endpoint.protocol());
    // Lets a new run take the port its last run left in TIME_WAIT.
    io_->acceptor.set_option(net::socket_base::reuse_address(true));
    io_->acceptor.bind(endpoint);
    io_->acceptor.listen(net::socket_base::max_listen_connections);
    // Asked of the socket because port 0 lets the system choose one.
    return io_->acceptor.local_endpoint().port();
  } catch (const std::exception&) {
    beast::error_code ignored;
    // Closed again so that another listen can open it.
    io_->acceptor.close(ignored);
    throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
  }
}

void Server::start(Site site) {
  context_ = std::make_shared<ServerContext>(std::move(site));
  // Comes before the threads: run() returns at once when the context has no work.
  accept();
  const int threads = std::max(1, context_->site.limits().threads);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_->context.run(); });
}

void Server::stop() {
  if (!io_) return;
  // Closed first, so that a responder on another thread no longer posts to an executor about to
  // go. The threads are joined before the context they run is destroyed.
  if (context_) context_->lifeline.close();
  io_->context.stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Its pending work, every connection included, goes with the context.
  io_.reset();
}

void Server::accept() {
  // The new socket gets a strand of its own, which keeps one connection's handlers from
  // overlapping while different connections run in parallel.
  io_->acceptor.async_accept(net::make_strand(io_->context),
                             [this](const beast::error_code& error, tcp::socket socket) {
                               onAccept(error, std::move(socket));
                             });
}

void Server::onAccept(const beast::error_code& error, tcp::socket socket) {
  if (error == net::error::operation_aborted || !io_->acceptor.is_open()) return;
  if (error) {
    io_->acceptPause.expires_after(kAcceptPause);
    io_->acceptPause.async_wait([this](const beast::error_code& paused) {
      if (!paused) accept();
    });
    // The timer starts the next accept, so only one is pending at a time.
    return;
  }
  beast::error_code ignored;
  // Answers and passes go out whole as soon as they are written.
  socket.set_option(tcp::no_delay(true), ignored);
  const auto connection = std::make_shared<HttpConnection>(std::move(socket), context_);
  if (context_->connections.admit(connection)) connection->start();
  accept();
}

std::size_t Server::connections() const { return context_ ? context_->connections.size() : 0; }

}  // namespace nqp::server
