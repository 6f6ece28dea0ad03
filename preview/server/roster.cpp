/*
 * Keeps members in a list under a mutex, identified by address alone; the addresses are never
 * dereferenced.
 */
#include "preview/server/roster.h"

namespace nqp::server {

void Roster::join(const void* member, PushOut pushOut) {
  PushOut oldest;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Dropping the old entry first keeps a member from counting twice and moves it to the end.
    members_.remove_if([member](const auto& entry) { return entry.first == member; });
    members_.emplace_back(member, std::move(pushOut));
    if (members_.size() > most_) {
      // With a bound of 0 this is the member just joined.
      oldest = std::move(members_.front().second);
      members_.pop_front();
    }
  }
  // Outside the lock: the member may leave at once.
  if (oldest) oldest();
}

void Roster::leave(const void* member) {
  const std::lock_guard<std::mutex> lock(mutex_);
  members_.remove_if([member](const auto& entry) { return entry.first == member; });
}

std::size_t Roster::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return members_.size();
}

}  // namespace nqp::server
