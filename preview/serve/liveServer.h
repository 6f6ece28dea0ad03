// nqpreview --serve: the live look-development page and its JSON API, on a
// live session (preview/live/session.h) over the asynchronous transport
// (preview/server/), which checks Host, token and Origin and bounds what
// clients send before any route sees a request.
//
//   LiveServer      the session behind the page's files, the API and the
//                   socket of passes: maps each request onto a call of the
//                   session and its faults onto statuses
//   runLiveServer() the command: prints the URL, serves until SIGINT or
//                   SIGTERM, answers the exit code
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "preview/live/session.h"
#include "preview/serve/keptSession.h"
#include "preview/server/serverLimits.h"

namespace nqp::serve {

class LiveServer {
 public:
  // Reads the scene, loads the library and the stage's files and starts
  // rendering; throws as the command line does at a fault in the library,
  // the helpers or the stage (a scene that does not read is the page's to
  // mend: live::Session). With a folder to keep it in, the session kept
  // for the scene is resumed, token and all, and this one kept in turn
  // (KeptSession).
  explicit LiveServer(const live::SessionSetup& setup, server::ServerLimits limits = {},
                      const Keeping& keeping = {});
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Listens on the address and port (0: any free one) and answers from now
  // on, on threads of its own; answers the port, or throws
  // std::runtime_error when it cannot listen there.
  int start(const std::string& address, int port);
  // Ends the session and the server; from any thread but the server's.
  void stop();

  // The page's address with the run's token: http://ADDRESS:PORT/?token=T.
  std::string url() const;
  const std::string& token() const;
  // Open connections, WebSockets included.
  std::size_t connections() const;
  // The scene file's fault while the default scene stands in for it, as
  // "FILE: line:column: what"; empty when there is none.
  std::string sceneFault() const;
  // How the session started, and where it is kept: lines for stderr.
  const std::vector<std::string>& sessionNotes() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Serves the session on the address (empty: 127.0.0.1) and port (0: any
// free one), kept in the state folder the environment names
// (live::stateFolder()). Exit code 0 after SIGINT or SIGTERM; throws at a
// start-up fault.
int runLiveServer(const live::SessionSetup& setup, const std::string& bind, int port, bool fresh);

}  // namespace nqp::serve
