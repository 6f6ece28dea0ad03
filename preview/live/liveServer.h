// nqpreview --serve: the live look-development page and its JSON API over
// HTTP, on a live session (session.h), which renders with the renderer the
// command line uses.
//
//   LiveServer      the session behind the page's files and the API: maps
//                   each request onto a call of the session and its faults
//                   onto statuses, and checks token and Host first
//   runLiveServer() the command: prints the URL, serves until SIGINT or
//                   SIGTERM, answers the exit code
#pragma once

#include <memory>
#include <string>

#include "preview/live/session.h"

namespace nqp::live {

class LiveServer {
 public:
  // Reads the scene, loads the library and the stage's files and starts
  // rendering; throws as the command line does at a fault in any of them.
  explicit LiveServer(const SessionSetup& setup);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Listens on the address and port (0: any free one); answers the port, or
  // throws std::runtime_error when it cannot listen there.
  int listen(const std::string& address, int port);
  // Answers requests until stop(), from any thread.
  void serve();
  void stop();

  // The page's address with the run's token: http://ADDRESS:PORT/?token=T.
  std::string url() const;
  const std::string& token() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Serves the session on the address (empty: 127.0.0.1) and port (0: any
// free one). Exit code 0 after SIGINT or SIGTERM; throws at a start-up fault.
int runLiveServer(const SessionSetup& setup, const std::string& bind, int port);

}  // namespace nqp::live
