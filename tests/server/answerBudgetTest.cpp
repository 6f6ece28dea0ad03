// The budget of answers going out: while a client leaves a large answer
// unread, another large answer that would pass the budget is 503, a small
// one goes, and one that shares the unread answer's bytes costs nothing
// more; once the client has taken its answer, the budget is free again.
#include <gtest/gtest.h>

#include "serverTesting.h"

namespace nqp::testing {
namespace {

// The answer is read whole once the server has closed the connection.
std::string get(const ToyServer& toy, const std::string& path) {
  return "GET " + path + "?token=" + toy.token() + " HTTP/1.1\r\nHost: " + toy.host() +
         "\r\nConnection: close\r\n\r\n";
}

TEST(AnswerBudget, AnswersNotYetTakenHoldAtMostTheBudget) {
  const struct {
    const char* name;
    std::string unread;  // the path whose answer a client leaves unread
    std::string asked;   // then asked for by another client
    unsigned status;
  } cases[] = {
      {"a second large answer beyond the budget", "/big", "/big", 503},
      {"a small answer, whatever is held", "/big", "/status", 200},
      {"the same bytes as the answer going out", "/shared", "/shared", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server::ServerLimits limits = toyLimits();
    // Room for one large answer, not two.
    limits.answerBytes = kBigAnswerBytes + kBigAnswerBytes / 2;
    ToyServer toy(limits);
    RawClient unread(toy.port());
    unread.send(get(toy, c.unread));
    // Its answer has begun, and it reads no more for now.
    ASSERT_FALSE(unread.receiveSome().empty());
    RawClient asking(toy.port());
    asking.send(get(toy, c.asked));
    const RawAnswer answer = parsedAnswer(asking.receive());
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 503) {
      EXPECT_EQ(answer.body,
                R"({"error":"the server holds 48 MiB of answers that their clients have not )"
                R"(taken yet: ask again later"})");
    }
    // Taken at last, the unread answer leaves the budget free.
    unread.receive();
    RawClient later(toy.port());
    later.send(get(toy, "/big"));
    EXPECT_EQ(parsedAnswer(later.receive()).status, 200U);
  }
}

}  // namespace
}  // namespace nqp::testing
