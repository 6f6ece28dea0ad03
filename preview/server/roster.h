// Members in the order they joined, at most a bound: one joining beyond it
// pushes out the oldest. The open WebSockets and the deferred answers are
// kept so, so that what the token's holders keep open has its own bound.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace nqp::server {

class Roster {
 public:
  // Ends a member's place from any thread; it leaves by itself after.
  using PushOut = std::function<void()>;

  explicit Roster(std::size_t most) : most_(most) {}

  // `member` joins as the newest (again, if it was there); the oldest is
  // pushed out when that makes one too many.
  void join(const void* member, PushOut pushOut);
  void leave(const void* member);
  std::size_t size() const;

 private:
  std::size_t most_;
  mutable std::mutex mutex_;
  std::list<std::pair<const void*, PushOut>> members_;  // the oldest first
};

}  // namespace nqp::server
