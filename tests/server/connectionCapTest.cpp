// The bound on open connections: the connection idle for longest makes room
// for a new one, and when none is idle the new one is closed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "serverTesting.h"

namespace nqp::testing {
namespace {

server::ServerLimits fourConnections() {
  server::ServerLimits limits = toyLimits();
  limits.connections = 4;
  return limits;
}

TEST(ConnectionCap, TheOldestIdleConnectionMakesRoom) {
  ToyServer toy(fourConnections());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 1; i <= 4; ++i) {
    idle.push_back(std::make_unique<RawClient>(toy.port()));
    // Accepted in this order, so idle in this order.
    ASSERT_TRUE(toy.awaitConnections(i));
  }
  const RawAnswer answer = status(toy);
  EXPECT_EQ(answer.status, 200U);
  EXPECT_TRUE(idle[0]->closedByServer());
  // The others are still open: a request on one is answered.
  idle[1]->send("GET /status?token=" + toy.token() + " HTTP/1.1\r\nHost: " + toy.host() +
                "\r\n\r\n");
  EXPECT_EQ(idle[1]->answer().status, 200U);
}

TEST(ConnectionCap, WithNoneIdleTheNewConnectionIsClosed) {
  ToyServer toy(fourConnections());
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawClient>(toy.port()));
    busy.back()->send("GET /poll?wait=60000&token=" + toy.token() +
                      " HTTP/1.1\r\nHost: " + toy.host() + "\r\n\r\n");
  }
  ASSERT_TRUE(toy.awaitPolls(4));
  RawClient refused(toy.port());
  EXPECT_TRUE(refused.closedByServer());
  toy.releasePolls();
  for (const auto& client : busy) EXPECT_EQ(client->answer().status, 200U);
}

}  // namespace
}  // namespace nqp::testing
