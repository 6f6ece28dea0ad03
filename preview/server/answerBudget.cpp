/*
 * Counts bytes by the address of the string that holds them: the first hold adds the size to
 * held_, later ones raise a user count, and the last release takes the size off. A Hold can be
 * moved but not copied, so its share is given back once. It keeps a plain pointer to the budget,
 * which must outlive it, and a Body, which keeps the address from being reused while counted.
 */
#include "preview/server/answerBudget.h"

#include <utility>

namespace nqp::server {

AnswerBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), body_(std::move(other.body_)) {}

AnswerBudget::Hold& AnswerBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    body_ = std::move(other.body_);
  }
  return *this;
}

void AnswerBudget::Hold::release() {
  if (budget_ != nullptr) std::exchange(budget_, nullptr)->release(body_);
}

std::optional<AnswerBudget::Hold> AnswerBudget::hold(const Body& body) {
  if (body.holder() == nullptr) return Hold(this, body);
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t& users = users_[body.holder()];
  if (users == 0) {
    // With nothing else held, any answer goes: one larger than the whole
    // budget is not refused for ever.
    if (body.size() > small_ && held_ > 0 && held_ + body.size() > most_) {
      // The lookup above made an entry with no users; a refusal must take it out again.
      users_.erase(body.holder());
      return std::nullopt;
    }
    held_ += body.size();
  }
  ++users;
  return Hold(this, body);
}

void AnswerBudget::release(const Body& body) {
  if (body.holder() == nullptr) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto at = users_.find(body.holder());
  if (at == users_.end() || --at->second > 0) return;
  held_ -= body.size();
  users_.erase(at);
}

std::size_t AnswerBudget::held() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace nqp::server
