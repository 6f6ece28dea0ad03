/*
 * Tracks connections by address under one mutex, holding them weakly so that the table keeps none
 * alive. An entry with idleSince set may be evicted by admit(); idle() and busy() set and clear it
 * as requests come and go.
 */
#include "preview/server/connectionTable.h"

namespace nqp::server {

bool ConnectionTable::admit(const std::shared_ptr<Closable>& connection) {
  std::shared_ptr<Closable> evicted;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= most_) {
      auto oldest = entries_.end();
      for (auto at = entries_.begin(); at != entries_.end(); ++at) {
        // Busy entries are passed over. With idle times of 10:02 and 10:01, the second goes.
        if (at->second.idleSince &&
            (oldest == entries_.end() || *at->second.idleSince < *oldest->second.idleSince)) {
          oldest = at;
        }
      }
      if (oldest == entries_.end()) return false;
      evicted = oldest->second.connection.lock();
      // Erased before it is closed, so the room is free at once and the connection's own leave()
      // finds nothing.
      entries_.erase(oldest);
    }
    entries_[connection.get()] = Entry{connection, Clock::now()};
  }
  // Outside the lock: closing may end the connection, which leaves the table.
  if (evicted) evicted->close();
  return true;
}

void ConnectionTable::idle(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // An evicted connection may still report its state; it must not be entered again.
  if (const auto at = entries_.find(connection); at != entries_.end()) {
    at->second.idleSince = Clock::now();
  }
}

void ConnectionTable::busy(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = entries_.find(connection); at != entries_.end()) {
    at->second.idleSince.reset();
  }
}

void ConnectionTable::leave(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(connection);
}

bool ConnectionTable::replace(const Closable* previous, const std::shared_ptr<Closable>& next) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Erasing and entering under one lock keeps a new connection from taking the place in between.
  if (entries_.erase(previous) == 0) return false;
  entries_[next.get()] = Entry{next, std::nullopt};
  return true;
}

std::size_t ConnectionTable::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace nqp::server
