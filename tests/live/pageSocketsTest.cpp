// What each of the page's sockets is sent, without a socket: a script of
// what the socket is told and what it receives from the page, and at each
// "next" the message the socket would write when it is free, or none.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "liveTesting.h"
#include "preview/serve/pageSockets.h"
#include "preview/serve/passFrame.h"
#include "preview/server/httpError.h"

namespace nqp::testing {
namespace {

// One step of a script: what the socket is told or receives, or what its next message must be. The
// builders below fill the members by position, so reordering them would silently change what a
// script means.
struct Step {
  enum Kind { revisionTold, passDone, passTaken, sends } kind;
  // The revision told of, or of the pass; for passTaken, `before` (0: none).
  std::uint64_t revision = 0;
  std::uint32_t pass = 0;
  // For sends: a document, a pass, or nothing (neither).
  bool document = false;
  // At most one of `document` and `frame` is set. With neither, the step expects next() to return
  // no message.
  bool frame = false;
};

Step told(std::uint64_t revision) { return {Step::revisionTold, revision}; }
Step passDone(std::uint64_t revision, std::uint32_t pass) {
  return {Step::passDone, revision, pass};
}
// Zero stands for a message without a "before" key, so a script cannot express an explicit before
// of 0.
Step taken(std::uint64_t before = 0) { return {Step::passTaken, before}; }
Step sendsDocument(std::uint64_t revision) { return {Step::sends, revision, 0, true, false}; }
Step sendsPass(std::uint64_t revision, std::uint32_t pass) {
  return {Step::sends, revision, pass, false, true};
}
Step sendsNothing() { return {Step::sends}; }

// Each frame carries the same payload, so only the revision and pass in its header tell which one
// was sent.
std::shared_ptr<const std::string> frameOf(std::uint64_t revision, std::uint32_t pass) {
  return std::make_shared<const std::string>(serve::passFrame({revision, pass}, "pixels"));
}

TEST(PageSocket, EachSocketIsSentTheNewestOfEachKindAsThePageTakesIt) {
  // In the last case the page awaits revision 4, so passes 3.1 and 3.2 are held back. Pass 4.1
  // then goes out and 3.2 is never sent. After taken(5), pass 4.2 waits in turn until taken(0)
  // lifts the bound.
  const struct {
    const char* name;
    std::vector<Step> script;  // after the socket opened on revision 1, told so first
  } cases[] = {
      {"only the newest revision waits", {told(2), told(3), sendsDocument(3), sendsNothing()}},
      {"a revision told after a newer one is no news",
       {told(3), sendsDocument(3), told(2), sendsNothing()}},
      {"only the newest pass waits, and each newest goes to a page that never tells",
       {passDone(1, 1), passDone(1, 2), sendsPass(1, 2), passDone(1, 3), sendsPass(1, 3),
        sendsNothing()}},
      {"texts go before passes",
       {passDone(1, 1), told(2), sendsDocument(2), sendsPass(1, 1), sendsNothing()}},
      {"a page that tells is sent the next pass once it has taken the last",
       {taken(), passDone(1, 1), sendsPass(1, 1), passDone(1, 2), sendsNothing(), taken(),
        sendsPass(1, 2)}},
      {"a revision before the one awaited waits, its newest pass coming once none is awaited",
       {taken(4), passDone(3, 1), passDone(3, 2), sendsNothing(), passDone(4, 1), sendsPass(4, 1),
        taken(5), passDone(4, 2), sendsNothing(), taken(0), sendsPass(4, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made afresh for each case, because the sockets keep the latest pass for those opened later,
    // and one script's pass would otherwise reach the next.
    serve::PageSockets sockets;
    const std::shared_ptr<serve::PageSocket> socket = sockets.open({}, 1, [] {});
    // Reads the greeting off first, so that a script's first expected message is one its own steps
    // caused.
    ASSERT_EQ(socket->next()->bytes->find(R"({"document":1})"), 0U);
    for (std::size_t at = 0; at < c.script.size(); ++at) {
      SCOPED_TRACE("step " + std::to_string(at));
      const Step& step = c.script[at];
      switch (step.kind) {
        case Step::revisionTold:
          sockets.document(step.revision);
          break;
        case Step::passDone:
          sockets.pass(step.revision, frameOf(step.revision, step.pass));
          break;
        case Step::passTaken:
          socket->received(step.revision == 0 ? json{{"taken", true}}
                                              : json{{"taken", true}, {"before", step.revision}});
          break;
        case Step::sends: {
          const std::optional<server::SocketMessage> sent = socket->next();
          // Fatal on purpose: it ends the test before the code below dereferences a message that
          // is not there.
          ASSERT_EQ(sent.has_value(), step.document || step.frame);
          if (step.document) {
            EXPECT_FALSE(sent->binary);
            EXPECT_EQ(*sent->bytes, R"({"document":)" + std::to_string(step.revision) + "}");
          }
          if (step.frame) {
            ASSERT_TRUE(sent->binary);
            const std::optional<serve::PassHeader> header = serve::passHeaderOf(*sent->bytes);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->revision, step.revision);
            EXPECT_EQ(header->pass, step.pass);
          }
          break;
        }
      }
    }
  }
}

TEST(PageSocket, ASocketOpenedGetsTheLatestPassOfTheNewestRevisionOnly) {
  serve::PageSockets sockets;
  // Told while no socket is open, so the pass can reach `greeted` only by having been kept.
  sockets.pass(3, frameOf(3, 2));
  const std::shared_ptr<serve::PageSocket> greeted = sockets.open({}, 3, [] {});
  EXPECT_FALSE(greeted->next()->binary);
  EXPECT_EQ(serve::passHeaderOf(*greeted->next()->bytes)->pass, 2U);
  // Drops the kept pass: the socket opened next on revision 4 gets its text and then nothing,
  // rather than the picture of revision 3.
  sockets.revisionBegun();
  const std::shared_ptr<serve::PageSocket> later = sockets.open({}, 4, [] {});
  EXPECT_FALSE(later->next()->binary);
  EXPECT_FALSE(later->next());
}

TEST(PageSocket, ThePageTellsOfTheHandLetGoAndNothingElse) {
  serve::PageSockets sockets;
  int released = 0;
  const std::shared_ptr<serve::PageSocket> socket = sockets.open({}, 1, [&] { ++released; });
  socket->received({{"released", true}});
  EXPECT_EQ(released, 1);
  // A released that is not true, an edit, a value that is not an object, and a bare string that
  // merely names a known key.
  for (const json& other :
       {json{{"released", false}}, json{{"stage", json::object()}}, json::array(), json("taken")}) {
    SCOPED_TRACE(other.dump());
    try {
      socket->received(other);
      // Reached only if received() did not throw; the loop then goes on to the remaining messages.
      ADD_FAILURE() << "taken";
    } catch (const server::HttpError& e) {
      EXPECT_EQ(e.status(), 400U);
      EXPECT_NE(std::string(e.what()).find("edits go by PUT /api/document"), std::string::npos);
    }
  }
  // Still 1 from the accepted message, so none of the refused ones ran the callback before
  // throwing.
  EXPECT_EQ(released, 1);
}

TEST(PassFrame, TheHeaderReadsBackAsWritten) {
  // The numbers all differ, so two swapped fields would show, and 12.5 is exact in a float, so it
  // can be compared for equality.
  const serve::PassHeader written{7, 3, 4, 16, 12.5F, 640, 480, true};
  const std::string frame = serve::passFrame(written, "picture");
  // The 7 is the length of "picture": the frame is the header followed directly by the payload.
  ASSERT_EQ(frame.size(), serve::kPassHeaderBytes + 7);
  const std::optional<serve::PassHeader> read = serve::passHeaderOf(frame);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->revision, 7U);
  EXPECT_EQ(read->pass, 3U);
  EXPECT_EQ(read->samples, 4U);
  EXPECT_EQ(read->target, 16U);
  EXPECT_EQ(read->megaRaysPerSecond, 12.5F);
  EXPECT_EQ(read->width, 640U);
  EXPECT_EQ(read->height, 480U);
  EXPECT_TRUE(read->coarse);
  EXPECT_EQ(frame.substr(serve::kPassHeaderBytes), "picture");
  // One byte short of a whole header is the longest frame that must be refused.
  EXPECT_FALSE(serve::passHeaderOf(frame.substr(0, serve::kPassHeaderBytes - 1)));
}

}  // namespace
}  // namespace nqp::testing
