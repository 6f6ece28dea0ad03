/*
 * Keeps the set of open WebSockets under one mutex, without owning them, so that being listed does
 * not keep a connection alive.
 */
#include "preview/server/serverContext.h"

namespace nqp::server {

void SocketHub::join(const std::shared_ptr<WebSocketConnection>& socket) {
  const std::lock_guard<std::mutex> lock(mutex_);
  members_[socket.get()] = socket;
}

void SocketHub::leave(const WebSocketConnection* socket) {
  const std::lock_guard<std::mutex> lock(mutex_);
  members_.erase(socket);
}

std::vector<std::shared_ptr<WebSocketConnection>> SocketHub::members() const {
  std::vector<std::shared_ptr<WebSocketConnection>> open;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, member] : members_) {
    // lock gives null for a connection already being destroyed that has not reached leave yet.
    if (std::shared_ptr<WebSocketConnection> socket = member.lock()) open.push_back(socket);
  }
  return open;
}

}  // namespace nqp::server
