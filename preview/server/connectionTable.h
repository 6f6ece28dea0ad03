// The open connections, bounded: when a new one would pass the bound, the
// connection idle for longest is closed to make room, and the new one is
// closed instead when none is idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace nqp::server {

// A connection as the table sees it; close() may be called from any thread.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close() = 0;
};

class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t most) : most_(most) {}

  // Takes `connection` in, idle; false when there is no room for it.
  bool admit(const std::shared_ptr<Closable>& connection);
  // Idle: waiting for a request, and the first to go when room is needed.
  void idle(const Closable* connection);
  void busy(const Closable* connection);
  void leave(const Closable* connection);
  // `next` takes the place of `previous` (a WebSocket of the connection
  // that opened it), busy; false when `previous` was closed meanwhile.
  bool replace(const Closable* previous, const std::shared_ptr<Closable>& next);
  std::size_t size() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::weak_ptr<Closable> connection;
    std::optional<Clock::time_point> idleSince;
  };

  std::size_t most_;
  mutable std::mutex mutex_;
  std::map<const Closable*, Entry> entries_;
};

}  // namespace nqp::server
