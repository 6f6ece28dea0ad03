/*
 * Keeps an entry per connection and picks the one to close when the table is full. An entry is
 * untrusted with a time, trusted and idle with a time, or trusted and busy without one; trust(),
 * idle(), busy() and closing() move it between these states, and do nothing for a connection
 * already put out. The table holds weak pointers, so it keeps no connection alive.
 */
#include "preview/server/connectionTable.h"

namespace nqp::server {

std::map<const Closable*, ConnectionTable::Entry>::iterator ConnectionTable::firstToGo() {
  auto owedNothing = entries_.end();
  auto idle = entries_.end();
  const auto older = [](auto at, auto than) { return *at->second.since < *than->second.since; };
  for (auto at = entries_.begin(); at != entries_.end(); ++at) {
    // A busy connection has no time and is never chosen.
    if (!at->second.since) continue;
    // A reference to one of the two candidates, so that the line below updates the right one.
    auto& oldest = at->second.trusted ? idle : owedNothing;
    if (oldest == entries_.end() || older(at, oldest)) oldest = at;
  }
  return owedNothing != entries_.end() ? owedNothing : idle;
}

bool ConnectionTable::admit(const std::shared_ptr<Closable>& connection) {
  std::shared_ptr<Closable> evicted;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= most_) {
      const auto goes = firstToGo();
      if (goes == entries_.end()) return false;
      // Null when the connection has already ended; erasing its entry makes the room all the same.
      evicted = goes->second.connection.lock();
      entries_.erase(goes);
    }
    // The time is set on entry and not renewed by arriving bytes, so a slow header only grows
    // older.
    entries_[connection.get()] = Entry{connection, false, Clock::now()};
  }
  // Outside the lock: closing may end the connection, which leaves the table.
  if (evicted) evicted->close();
  return true;
}

void ConnectionTable::trust(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = entries_.find(connection); at != entries_.end()) {
    at->second.trusted = true;
    at->second.since.reset();
  }
}

void ConnectionTable::idle(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The test for trust keeps a late idle() after closing() from renewing the time; in busy() it
  // keeps the entry open to eviction.
  if (const auto at = entries_.find(connection); at != entries_.end() && at->second.trusted) {
    at->second.since = Clock::now();
  }
}

void ConnectionTable::busy(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = entries_.find(connection); at != entries_.end() && at->second.trusted) {
    at->second.since.reset();
  }
}

void ConnectionTable::closing(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = entries_.find(connection); at != entries_.end()) {
    at->second.trusted = false;
    at->second.since = Clock::now();
  }
}

void ConnectionTable::leave(const Closable* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(connection);
}

bool ConnectionTable::replace(const Closable* previous, const std::shared_ptr<Closable>& next) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // One entry goes for the one that comes, so the bound needs no check. If the old one was
  // evicted, its place is lost and `next` is not entered.
  if (entries_.erase(previous) == 0) return false;
  entries_[next.get()] = Entry{next, true, std::nullopt};
  return true;
}

std::size_t ConnectionTable::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace nqp::server
