// The bound on open connections, by trust: a connection the server owes
// nothing (silent, its header still arriving, or answered and closing) is
// the first to make room for a new one, then the connection idle for
// longest; when every connection is busy, the new one is closed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "serverTesting.h"

namespace nqp::testing {
namespace {

// What a connection that holds a place does.
enum class Holder {
  silent,     // connected, sends nothing
  trickles,   // a header begun, never ended
  keptAlive,  // a status request answered, the connection kept
  polls,      // a long poll that waits
  closes,     // a status request answered, the connection closing but not yet closed
};

TEST(ConnectionCap, TheFirstToGoHasNotPresentedTheToken) {
  const Holder S = Holder::silent;
  const Holder T = Holder::trickles;
  const Holder K = Holder::keptAlive;
  const Holder P = Holder::polls;
  const Holder C = Holder::closes;
  const struct {
    const char* name;
    std::vector<Holder> holders;  // in the order they connect, filling the table
    int closed;                   // the holder closed for the newcomer; -1 the newcomer
  } cases[] = {
      {"the oldest silent connection", {S, S, S, S}, 0},
      {"a trickled header is no claim to a place", {T, T, T, T}, 0},
      {"a page's kept-alive connection outlives tricklers", {K, T, S, T}, 1},
      {"with every connection trusted, the one idle longest", {K, K, K, K}, 0},
      {"with every trusted connection busy, the newcomer", {P, P, P, P}, -1},
      {"busy ones stay while idle ones go", {P, K, P, K}, 1},
      {"one answered and closing is owed nothing", {P, P, P, C}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server::ServerLimits limits = toyLimits();
    limits.connections = c.holders.size();
    // Longer than the test: no holder is closed by a deadline.
    limits.requestDeadline = kPatience;
    ToyServer toy(limits);
    const std::string request =
        "GET /status?token=" + toy.token() + " HTTP/1.1\r\nHost: " + toy.host() + "\r\n\r\n";
    const std::string poll = "GET /poll?wait=60000&token=" + toy.token() +
                             " HTTP/1.1\r\nHost: " + toy.host() + "\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> held;
    std::size_t polls = 0;
    for (const Holder holder : c.holders) {
      held.push_back(std::make_unique<RawClient>(toy.port()));
      RawClient& client = *held.back();
      if (holder == Holder::trickles) client.send(request.substr(0, 30));
      if (holder == Holder::keptAlive) {
        client.send(request);
        ASSERT_EQ(client.answer().status, 200U);
      }
      if (holder == Holder::closes) {
        // Its client keeps its end open: the server lingers for it.
        client.send(request.substr(0, request.size() - 2) + "Connection: close\r\n\r\n");
        ASSERT_EQ(client.answer().status, 200U);
      }
      if (holder == Holder::polls) {
        client.send(poll);
        ASSERT_TRUE(toy.awaitPolls(++polls));
      }
      // Admitted in this order.
      ASSERT_TRUE(toy.awaitConnections(held.size()));
    }
    const RawAnswer newcomer = status(toy);
    EXPECT_EQ(newcomer.status, c.closed < 0 ? 0U : 200U);
    if (c.closed >= 0) {
      EXPECT_TRUE(held[static_cast<std::size_t>(c.closed)]->closedByServer());
    }
    // The kept-alive connections that stay still answer on.
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (c.holders[i] != Holder::keptAlive || static_cast<int>(i) == c.closed) continue;
      held[i]->send(request);
      EXPECT_EQ(held[i]->answer().status, 200U) << "holder " << i;
    }
    toy.releasePolls();
  }
}

}  // namespace
}  // namespace nqp::testing
