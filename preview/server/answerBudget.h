// The bytes of answers written but not yet taken by their clients, within
// one budget for the whole server: clients that ask for large answers and
// never read them hold no more than it. Bytes that several answers share
// (one Body sent to many clients) are counted once, while any of them is
// still going out.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "preview/server/body.h"

namespace nqp::server {

class AnswerBudget {
 public:
  // Answers of at most `small` bytes are counted but never refused.
  AnswerBudget(std::size_t most, std::size_t small) : most_(most), small_(small) {}

  // A body's bytes, counted until the hold goes.
  class Hold {
   public:
    ~Hold() { release(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    friend class AnswerBudget;
    Hold(AnswerBudget* budget, Body body) : budget_(budget), body_(std::move(body)) {}
    void release();

    AnswerBudget* budget_;
    Body body_;
  };

  // A hold on the body's bytes; none when the body is larger than `small`
  // and its bytes, not yet counted, would pass the budget with others'.
  std::optional<Hold> hold(const Body& body);
  // The bytes counted now.
  std::size_t held() const;

 private:
  void release(const Body& body);

  std::size_t most_;
  std::size_t small_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  // The answers going out per holder of bytes.
  std::map<const void*, std::size_t> users_;
};

}  // namespace nqp::server
