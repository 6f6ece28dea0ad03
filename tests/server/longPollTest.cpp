// Deferred answers hold no thread: the toy server runs on one thread, and
// fifty waiting long polls leave it free for every other request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "serverTesting.h"

namespace nqp::testing {
namespace {

// The request names no Connection header, so under HTTP/1.1 the connection stays open after the
// answer and a test can send a second poll on the same client.
std::string poll(const ToyServer& toy, int wait) {
  return "GET /poll?wait=" + std::to_string(wait) + "&token=" + toy.token() +
         " HTTP/1.1\r\nHost: " + toy.host() + "\r\n\r\n";
}

TEST(LongPoll, FiftyWaitingPollsLeaveTheServerAnswering) {
  ToyServer toy;
  std::vector<std::unique_ptr<RawClient>> polls;
  for (int i = 0; i < 50; ++i) {
    polls.push_back(std::make_unique<RawClient>(toy.port()));
    polls.back()->send(poll(toy, 60000));
  }
  // Sending only hands over the bytes. This waits until all fifty are held, so that the status
  // request is made while they wait and releasePolls() finds every one of them.
  ASSERT_TRUE(toy.awaitPolls(50));
  EXPECT_EQ(status(toy).status, 200U);
  toy.releasePolls();
  for (const auto& client : polls) {
    const RawAnswer answer = client->answer();
    EXPECT_EQ(answer.status, 200U);
    EXPECT_EQ(answer.body, R"({"released":true})");
  }
}

TEST(LongPoll, TheOldestPollBeyondTheBoundIsLetGo) {
  server::ServerLimits limits = toyLimits();
  limits.deferredAnswers = 2;
  ToyServer toy(limits);
  std::vector<std::unique_ptr<RawClient>> polls;
  // Each poll is awaited before the next is sent, which fixes their ages: polls[0] is the oldest.
  // With a bound of 2, the third poll pushes it out, while polls[1] and polls[2] wait on.
  for (std::size_t i = 1; i <= 3; ++i) {
    polls.push_back(std::make_unique<RawClient>(toy.port()));
    polls.back()->send(poll(toy, 60000));
    ASSERT_TRUE(toy.awaitPolls(i));
  }
  const RawAnswer oldest = polls[0]->answer();
  EXPECT_EQ(oldest.status, 503U);
  EXPECT_EQ(oldest.body,
            R"({"error":"more than 2 answers wait at once: this, the oldest, is let go"})");
  // Its connection serves on; the two newest still wait for their answer.
  EXPECT_EQ(status(toy).status, 200U);
  toy.releasePolls();
  // Starts at 1, since polls[0] has already had its one answer, the 503, and the release has
  // nothing more for it.
  for (std::size_t i = 1; i < polls.size(); ++i) {
    EXPECT_EQ(polls[i]->answer().body, R"({"released":true})");
  }
}

// Nobody calls releasePolls() here, so the 204 can only come from the fallback, and it must carry
// the security headers like any other answer.
TEST(LongPoll, APollNobodyAnswersEndsWithItsFallback) {
  ToyServer toy;
  RawClient client(toy.port());
  client.send(poll(toy, 100));
  const RawAnswer answer = client.answer();
  EXPECT_EQ(answer.status, 204U);
  EXPECT_EQ(answer.field("X-Frame-Options"), "DENY");
  // The connection is kept alive: the next request on it is answered.
  client.send(poll(toy, 100));
  EXPECT_EQ(client.answer().status, 204U);
}

// A responder whose connection records what it delivers and runs a
// scheduled fallback when the test says.
struct RecordedResponder {
  std::vector<server::Response> delivered;
  // The delay is dropped and the callback kept, so a fallback runs only when a test calls it and
  // no test has to wait.
  std::vector<std::function<void()>> scheduled;
  // Both callbacks capture this, so a RecordedResponder must stay where it was made: in a copy
  // they would still write to the first one's vectors. It is declared last so that both vectors
  // exist before it.
  server::Responder responder{
      [this](server::Response response) { delivered.push_back(std::move(response)); },
      [this](std::chrono::milliseconds, std::function<void()> fire) {
        scheduled.push_back(std::move(fire));
      },
      server::translatedError};
};

TEST(Responder, OnlyTheFirstAnswerCounts) {
  RecordedResponder recorded;
  recorded.responder.answerAfter(std::chrono::milliseconds(1), server::Response{204, "", "", {}});
  EXPECT_TRUE(recorded.responder.answer(server::jsonResponse(200, {{"first", true}})));
  EXPECT_FALSE(recorded.responder.answer(server::jsonResponse(200, {{"second", true}})));
  // The fallback falls due after an answer was given. It is the third attempt, after
  // {"first":true} and the rejected {"second":true}, and must add nothing to delivered.
  for (const auto& fire : recorded.scheduled) fire();
  ASSERT_EQ(recorded.delivered.size(), 1U);
  EXPECT_EQ(recorded.delivered[0].body.view(), R"({"first":true})");
}

TEST(Responder, TheFallbackAnswersWhenNothingElseDid) {
  RecordedResponder recorded;
  recorded.responder.answerAfter(std::chrono::milliseconds(1), server::Response{204, "", "", {}});
  for (const auto& fire : recorded.scheduled) fire();
  ASSERT_EQ(recorded.delivered.size(), 1U);
  EXPECT_EQ(recorded.delivered[0].status, 204U);
  EXPECT_TRUE(recorded.responder.answered());
}

// An HttpError keeps its own status and names its field; another exception becomes a 500 with its
// message and no field. Neither may escape answerWith().
TEST(Responder, AThrownErrorIsItsAnswer) {
  const struct {
    std::function<server::Response()> make;
    unsigned status;
    std::string body;
  } cases[] = {
      {[]() -> server::Response { throw server::HttpError(409, "taken", "name"); }, 409,
       R"({"error":"taken","field":"name"})"},
      {[]() -> server::Response { throw std::logic_error("broken"); }, 500,
       R"({"error":"broken"})"},
  };
  for (const auto& c : cases) {
    RecordedResponder recorded;
    recorded.responder.answerWith(c.make);
    ASSERT_EQ(recorded.delivered.size(), 1U);
    EXPECT_EQ(recorded.delivered[0].status, c.status);
    EXPECT_EQ(recorded.delivered[0].body.view(), c.body);
  }
}

TEST(LongPoll, AnAnswerAfterTheServerStoppedIsDropped) {
  auto toy = std::make_unique<ToyServer>();
  RawClient client(toy->port());
  client.send(poll(*toy, 60000));
  ASSERT_TRUE(toy->awaitPolls(1));
  // The order is the point: the server stops while the poll is still held, and only then is the
  // poll answered, through a responder whose connection is gone.
  toy->server().stop();
  toy->releasePolls();
  EXPECT_TRUE(client.closedByServer());
}

}  // namespace
}  // namespace nqp::testing
