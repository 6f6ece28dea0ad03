// The live page's server: one I/O context run by a few threads, an acceptor
// on one address, and the connections it admits, all bounded by the site's
// limits. The routes, the sockets' feeds and the access policy come from
// the caller.
//
//   Server server;
//   const int port = server.listen("127.0.0.1", 0);
//   server.start(Site(router, localAccess("127.0.0.1", port, token)));
//   ...
//   server.stop();
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "preview/server/serverContext.h"

namespace nqp::server {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `address` (without SO_REUSEPORT, so that no other process can
  // bind the port beside this one); port 0 picks a free one. The port
  // bound; std::runtime_error when it cannot be bound.
  int listen(const std::string& address, int port);
  // Accepts and answers from now on, on site.limits().threads threads.
  void start(Site site);
  // Closes every connection and ends the threads; an answer given later by
  // a route's thread is dropped. Called again, it does nothing; not to be
  // called from a route's handler, which runs on one of those threads.
  void stop();

  // Open connections, WebSockets included.
  std::size_t connections() const;

 private:
  void accept();
  void onAccept(const boost::beast::error_code& error, boost::asio::ip::tcp::socket socket);

  // Destroyed at stop(), and every connection with it.
  struct Io {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor;
    // Waits before the next accept when the process is out of file handles.
    boost::asio::steady_timer acceptPause;
    Io();
  };
  std::unique_ptr<Io> io_;
  std::shared_ptr<ServerContext> context_;
  std::vector<std::thread> threads_;
};

}  // namespace nqp::server
