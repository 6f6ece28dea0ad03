// The open connections, bounded. When a new one would pass the bound, the
// oldest connection that the server owes nothing is closed to make room:
// one that has not yet presented the token (connected, or its header still
// arriving), or one answered and closing; a client that trickles headers to
// hold places holds only these. With none of those, the connection idle
// for longest goes; with none idle either, the new one is closed instead.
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

  // Takes `connection` in, not yet trusted; false when there is no room.
  bool admit(const std::shared_ptr<Closable>& connection);
  // A request on the connection presented the token: trusted from now on,
  // and busy.
  void trust(const Closable* connection);
  // A trusted connection waits for its next request, and is among the
  // first to go once none is left that the server owes nothing.
  void idle(const Closable* connection);
  void busy(const Closable* connection);
  // Answered and closing (its last answer goes out as it lingers): owed
  // nothing again.
  void closing(const Closable* connection);
  void leave(const Closable* connection);
  // `next` takes the place of `previous` (a WebSocket of the connection
  // that opened it), busy; false when `previous` was closed meanwhile.
  bool replace(const Closable* previous, const std::shared_ptr<Closable>& next);
  std::size_t size() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::weak_ptr<Closable> connection;
    // Presented the token, and not closing: owed an answer or its next one.
    bool trusted = false;
    // Owed nothing: since when; trusted: since when idle, none when busy.
    std::optional<Clock::time_point> since;
  };
  // The entry that goes for a newcomer, or end().
  std::map<const Closable*, Entry>::iterator firstToGo();

  std::size_t most_;
  mutable std::mutex mutex_;
  std::map<const Closable*, Entry> entries_;
};

}  // namespace nqp::server
