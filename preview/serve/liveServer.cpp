/*
 * Runs the live page from start to stop. State joins the kept session, the live session, the
 * transport and the publisher, LiveServer forwards to it, and runLiveServer() sets up the signals,
 * reports and waits. Finished passes go from the session to the publisher and on to the sockets,
 * while requests come in through the routes. The token is settled at construction but the address
 * and port only in start(), so url() is of use only after that.
 */
#include "preview/serve/liveServer.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "preview/serve/liveRoutes.h"
#include "preview/serve/passPublisher.h"
#include "preview/server/server.h"

namespace nqp::serve {

class LiveServer::State {
 public:
  State(const live::SessionSetup& setup, server::ServerLimits limits, const Keeping& keeping)
      : kept_(setup.shading.sceneFile, keeping), session_(setup), limits_(limits) {
    // Done once session_ is built, since keep() may resume it, and before start() gives the token
    // to the routes and the access check.
    token_ = kept_.keep(session_);
  }
  // Stopping comes first because members are destroyed in reverse order: publisher_ and sockets_
  // go before server_, whose routes refer to them.
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  int start(const std::string& address, int port);
  void stop() {
    // No handler runs once the server has stopped; then nothing renders.
    server_.stop();
    session_.stop();
    // Last, because the session hands its passes to the publisher until it has stopped.
    publisher_.stop();
  }
  std::string url() const {
    return "http://" + server::hostForUrl(address_) + ":" + std::to_string(port_) +
           "/?token=" + token_;
  }
  const std::string& token() const { return token_; }
  std::size_t connections() const { return server_.connections(); }
  std::string sceneFault() const {
    const live::Json document = session_.document();
    if (!document.contains("sceneFault")) return "";
    const live::Json& fault = document["sceneFault"];
    return fault["file"].get<std::string>() + ": " + fault["error"].get<std::string>();
  }
  const std::vector<std::string>& sessionNotes() const { return kept_.notes(); }

 private:
  KeptSession kept_;  // first: it reads the scene file's digest before the session reads it
  live::Session session_;
  server::ServerLimits limits_;
  std::string token_;
  std::string address_;
  int port_ = 0;
  server::Server server_;
  PageSockets sockets_;
  // Declared after sockets_, which it is built from.
  PassPublisher publisher_{sockets_};
};

int LiveServer::State::start(const std::string& address, int port) {
  // Listening comes first: when port is 0 the real one is known only from here, and the cookie's
  // name, the access check and the URL all need it.
  port_ = server_.listen(address, port);
  address_ = address;
  server_.start(server::Site(liveRoutes({session_, publisher_, sockets_, port_, token_}),
                             server::localAccess(address, port_, token_), limits_, liveError));
  // Passes reach the server only once it runs; the one already done, too.
  session_.onPass([this](const live::RefinedPass& pass) { publisher_.tell(pass); });
  // Asked after the callback is set: the other way round, a pass finished between the two steps
  // would reach nobody. The wait of 0 ms only looks for what is already there.
  if (const std::optional<live::RefinedPass> done =
          session_.passAfter(0, 0, std::chrono::milliseconds(0))) {
    publisher_.tell(*done);
  }
  return port_;
}

LiveServer::LiveServer(const live::SessionSetup& setup, server::ServerLimits limits,
                       const Keeping& keeping)
    : state_(std::make_unique<State>(setup, limits, keeping)) {}
LiveServer::~LiveServer() = default;
int LiveServer::start(const std::string& address, int port) { return state_->start(address, port); }
void LiveServer::stop() { state_->stop(); }
std::string LiveServer::url() const { return state_->url(); }
const std::string& LiveServer::token() const { return state_->token(); }
std::size_t LiveServer::connections() const { return state_->connections(); }
std::string LiveServer::sceneFault() const { return state_->sceneFault(); }
const std::vector<std::string>& LiveServer::sessionNotes() const { return state_->sessionNotes(); }

int runLiveServer(const live::SessionSetup& setup, const std::string& bind, int port, bool fresh) {
  // Blocked before any thread starts, so that every thread inherits the
  // mask and the signals wait for the one thread that takes them.
  // A shell starts a background job with SIGINT ignored, and an ignored
  // signal is dropped before sigwait() could take it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGINT, SIGTERM}) {
    sigaddset(&stopSignals, signal);
    std::signal(signal, SIG_DFL);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const Keeping keeping{live::stateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")),
                        fresh};
  // Only the keeping is lost: KeptSession returns at once on an empty folder, and the server runs
  // as usual with a new token.
  if (keeping.folder.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: neither XDG_STATE_HOME nor HOME names a folder: the "
                 "session ends with this run\n");
  }
  // Built after the signals are blocked, since construction already starts rendering.
  LiveServer server(setup, {}, keeping);
  for (const std::string& note : server.sessionNotes()) {
    std::fprintf(stderr, "%s\n", note.c_str());
  }
  const std::string address = bind.empty() ? "127.0.0.1" : bind;
  const int listening = server.start(address, port);
  if (!bind.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: listening on %s port %d: anyone who can reach that port and "
                 "knows the token can use this server\n",
                 address.c_str(), listening);
  }
  if (const std::string fault = server.sceneFault(); !fault.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: %s; the page opens on the default scene, with the file's "
                 "text to mend\n",
                 fault.c_str());
  }
  // The URL alone goes to stdout, so a program can read it from there. std::endl flushes it before
  // the wait, or a pipe could leave it in the buffer until the end.
  std::cout << server.url() << std::endl;
  int signal = 0;
  // Takes the signal as an ordinary call, so the shutdown below runs as normal code and not in a
  // signal handler, where locking a mutex is not allowed.
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}

}  // namespace nqp::serve
