// What every connection of one server shares: the site it serves, the
// table of open connections, the rosters of open WebSockets and of
// deferred answers, the budget of answers going out, and the lifeline that
// tells a thread of the routes whether the server still runs.
#pragma once

#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>

#include "preview/server/answerBudget.h"
#include "preview/server/connectionTable.h"
#include "preview/server/roster.h"
#include "preview/server/site.h"

namespace nqp::server {

// Closed when the server stops, before its I/O context goes: an answer
// given later by a route's thread is dropped instead of being posted to it.
// A route's thread reaches a connection only inside whileOpen(), so that it
// never holds one (nor an executor of the context) once the server stops.
class Lifeline {
 public:
  template <class Action>
  void whileOpen(Action&& action) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (open_) std::forward<Action>(action)();
  }
  template <class Executor, class Handler>
  void post(const Executor& executor, Handler&& handler) {
    whileOpen([&] { boost::asio::post(executor, std::forward<Handler>(handler)); });
  }
  void close() {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    open_ = false;
  }

 private:
  // Recursive: what runs inside whileOpen() posts through it again.
  std::recursive_mutex mutex_;
  bool open_ = true;
};

struct ServerContext {
  explicit ServerContext(Site served)
      : site(std::move(served)),
        connections(site.limits().connections),
        sockets(site.limits().sockets),
        deferred(site.limits().deferredAnswers),
        answers(site.limits().answerBytes, site.limits().smallAnswerBytes) {}

  const Site site;
  ConnectionTable connections;
  Roster sockets;
  Roster deferred;
  AnswerBudget answers;
  Lifeline lifeline;
};

}  // namespace nqp::server
