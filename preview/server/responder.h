// How a route answers: at once, or later from any thread (a long poll that
// a finished pass answers). The first answer counts; later ones, and any
// that come after the client has gone, are dropped.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "preview/server/response.h"

namespace nqp::server {

// The error thrown by a handler, as an answer.
using ErrorTranslator = std::function<Response(std::exception_ptr)>;
// HttpError as its status; anything else 500 with its message.
Response translatedError(std::exception_ptr error);

class Responder {
 public:
  // What the connection does with the answer (called once, on any thread),
  // and how it runs a function after a wait on its own timer.
  using Deliver = std::function<void(Response)>;
  using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  Responder(Deliver deliver, Schedule schedule, ErrorTranslator translate);

  // True when this was the first answer.
  bool answer(Response response) const;
  // The answer make() gives, or the error it throws, translated.
  bool answerWith(const std::function<Response()>& make) const;
  bool fail(std::exception_ptr error) const;
  // `fallback` after `wait`, unless another answer comes first.
  void answerAfter(std::chrono::milliseconds wait, Response fallback) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nqp::server
