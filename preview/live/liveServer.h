// nqpreview --serve: the live look-development page and its JSON API, on
// the renderer the command line uses.
//
//   LiveServer      loads the scene and the library as the command line
//                   does, serves the page and the API, renders the edited
//                   document progressively and reloads a rebuilt library
//   runLiveServer() the command: prints the URL, serves until SIGINT or
//                   SIGTERM, answers the exit code
#pragma once

#include <memory>
#include <string>

#include "preview/io/commandLine.h"

namespace nqp::live {

class LiveServer {
 public:
  // Reads the scene, loads the library and the stage's files and starts
  // rendering; throws as the command line does at a fault in any of them.
  explicit LiveServer(const Options& options);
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

// Exit code 0 after SIGINT or SIGTERM; throws at a start-up fault.
int runLiveServer(const Options& options);

}  // namespace nqp::live
