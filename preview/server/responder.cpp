/*
 * Lets exactly one answer through for each request, whichever thread or timer brings it. Copies of
 * a responder share one state, whose atomic flag is claimed before delivery. Handler errors are
 * translated and then compete for the same flag.
 */
#include "preview/server/responder.h"

#include <atomic>
#include <utility>

#include "preview/server/httpError.h"

namespace nqp::server {

Response translatedError(std::exception_ptr error) {
  try {
    // Rethrowing recovers the error's type; HttpError must be caught before its base
    // std::exception, or its status would be lost to 500.
    std::rethrow_exception(std::move(error));
  } catch (const HttpError& e) {
    return errorResponse(e);
  } catch (const std::exception& e) {
    return errorResponse(500, e.what());
  } catch (...) {
    return errorResponse(500, "an unknown fault");
  }
}

struct Responder::State {
  Deliver deliver;
  Schedule schedule;
  ErrorTranslator translate;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver, Schedule schedule, ErrorTranslator translate)
    : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->schedule = std::move(schedule);
  state_->translate = std::move(translate);
}

bool Responder::answer(Response response) const {
  // The exchange tests and sets in one step, so of two racing threads only one sees false and
  // delivers.
  if (state_->answered.exchange(true)) return false;
  state_->deliver(std::move(response));
  return true;
}

bool Responder::answerWith(const std::function<Response()>& make) const {
  try {
    return answer(make());
  } catch (...) {
    // Also reached when delivery itself throws; the flag is set by then, so fail() returns false
    // and no second answer goes out.
    return fail(std::current_exception());
  }
}

bool Responder::fail(std::exception_ptr error) const {
  // Only spares a needless translation; a race after this check is settled in answer().
  if (answered()) return false;
  return answer(state_->translate(std::move(error)));
}

void Responder::answerAfter(std::chrono::milliseconds wait, Response fallback) const {
  // The timer holds the state, so that the fallback goes out even when the
  // handler has let go of every copy of the responder.
  state_->schedule(wait, [state = state_, fallback = std::move(fallback)] {
    if (!state->answered.exchange(true)) state->deliver(fallback);
  });
}

bool Responder::answered() const { return state_->answered; }

}  // namespace nqp::server
