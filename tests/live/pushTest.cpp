// The live server's passes as the page receives them: over one WebSocket,
// each pass as it is done, the pixels of the long poll's PNG; the handshake
// and every edit from another page's origin refused; long polls that wait
// hold none of the server's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "liveTesting.h"
#include "preview/serve/passFrame.h"
#include "tests/support/webSocketClient.h"

namespace nqp::testing {
namespace {

const std::string kDefaultScene = NQ_EXAMPLES_DIR "/default.mi";

// The page's socket as the tests read it: passes with their headers, texts
// as JSON.
class PassSocket {
 public:
  PassSocket(int port, const std::string& origin, const std::string& token, int receiveBuffer = 0)
      : client_(port, token, origin, std::chrono::seconds(30), receiveBuffer) {}

  bool opened() const { return client_.opened(); }

  // The next pass: its header and its pixels; the texts read on the way
  // are kept for text().
  std::pair<serve::PassHeader, std::string> pass() {
    for (;;) {
      const auto [frame, isText] = client_.read();
      if (isText) {
        texts_.push_back(json::parse(frame));
        continue;
      }
      const std::optional<serve::PassHeader> header = serve::passHeaderOf(frame);
      if (!header) throw std::runtime_error("a frame shorter than its header");
      return {*header, frame.substr(serve::kPassHeaderBytes)};
    }
  }
  // The next text message, passes passed over.
  json text() {
    if (!texts_.empty()) {
      json next = texts_.front();
      texts_.erase(texts_.begin());
      return next;
    }
    for (;;) {
      const auto [message, isText] = client_.read();
      if (isText) return json::parse(message);
    }
  }
  // A text message that has no reply.
  void tell(const std::string& text) { client_.sendText(text); }
  // The reply to a text message; the revisions told of meanwhile passed over.
  json reply(const std::string& text) {
    tell(text);
    for (;;) {
      json message = this->text();
      if (!message.contains("document")) return message;
    }
  }

 private:
  WebSocketClient client_;
  std::vector<json> texts_;
};

std::string own(int port) { return "http://" + WebSocketClient::host(port); }

// A PNG's pixels as a frame carries them.
std::string framePixels(const std::string& png) {
  const std::vector<unsigned char> pixels = pngPixels(png);
  if (pixels.size() < 8) return {};
  return {pixels.begin() + 8, pixels.end()};
}

TEST(LivePush, EachPassComesOverTheSocketInOrderAsThePollGivesIt) {
  RunningServer server(liveSetup(kDefaultScene));
  const std::string final0 = server.finalPass();
  PassSocket socket(server.port(), own(server.port()), server.token());
  ASSERT_TRUE(socket.opened());
  // Opened, it is given the latest pass at once.
  const auto [greeting, greetingPixels] = socket.pass();
  EXPECT_EQ(greeting.revision, 0U);
  EXPECT_EQ(greeting.samples, greeting.target);
  EXPECT_FALSE(greeting.coarse);
  EXPECT_EQ(greetingPixels, framePixels(final0));

  const auto [status, body] = server.put("/api/document", {{"stage", {{"samplesPerPixel", 5}}}});
  ASSERT_EQ(status, 200) << body.dump();
  // A coarse pass, then passes of 1, 1, 2 and 1 samples; a slow reader may
  // miss one, never the last.
  std::uint32_t lastPass = 0;
  std::string pixels;
  for (;;) {
    const auto [header, picture] = socket.pass();
    EXPECT_EQ(header.revision, 1U);
    EXPECT_GT(header.pass, lastPass);
    EXPECT_EQ(header.target, 5U);
    EXPECT_EQ(header.coarse, header.pass == 1) << header.pass;
    EXPECT_EQ(header.width, header.coarse ? 12U : 48U);
    EXPECT_EQ(header.height, header.coarse ? 8U : 32U);
    EXPECT_EQ(picture.size(), std::size_t{4} * header.width * header.height);
    lastPass = header.pass;
    pixels = picture;
    if (header.samples == header.target) break;
  }
  EXPECT_EQ(lastPass, 5U);
  EXPECT_EQ(pixels, framePixels(server.finalPass()));
  EXPECT_FALSE(pixels.empty());
  // Edits go by PUT; a message on the socket is answered with why.
  EXPECT_NE(socket.reply(R"({"stage": {}})")["error"].get<std::string>().find("PUT"),
            std::string::npos);
}

// A drag's step waits after its coarse pass (here for as long as the test
// could wait) until the page tells over the socket of the hand let go: then
// it refines, and the poll that waits for the pass after the coarse one is
// answered with it rather than with its 204 in time.
TEST(LivePush, TheHandLetGoOnTheSocketRefinesTheDragsLastStep) {
  live::SessionSetup options = liveSetup(kDefaultScene);
  options.handHeld = std::chrono::hours(1);
  RunningServer server(options);
  server.finalPass();
  PassSocket socket(server.port(), own(server.port()), server.token());
  ASSERT_TRUE(socket.opened());
  EXPECT_EQ(socket.pass().first.revision, 0U);

  ASSERT_EQ(server.put("/api/document", {{"gesture", true}, {"stage", {{"depth", 2}}}}).first, 200);
  EXPECT_TRUE(socket.pass().first.coarse);
  socket.tell(R"({"released": true})");
  const Result refined = server.client().get("/api/render?after=1.1");
  ASSERT_EQ(refined->status, 200);
  EXPECT_EQ(refined->header("X-NQ-Revision"), "1");
  EXPECT_EQ(refined->header("X-NQ-Coarse"), "");
}

// Every open page follows the document: each socket is told the revision of
// each accepted edit (and the current one when it opens), and of no refused one.
TEST(LivePush, EverySocketIsToldTheRevisionOfEachAcceptedEdit) {
  RunningServer server(liveSetup(kDefaultScene));
  PassSocket first(server.port(), own(server.port()), server.token());
  PassSocket second(server.port(), own(server.port()), server.token());
  ASSERT_TRUE(first.opened() && second.opened());
  for (PassSocket* socket : {&first, &second}) EXPECT_EQ(socket->text(), json({{"document", 0}}));

  const struct {
    const char* name;
    json edit;
    int status;
    int toldOf;  // the revision told of next: a refused edit tells of none
  } edits[] = {
      {"an edit on the current revision", {{"revision", 0}, {"stage", {{"depth", 2}}}}, 200, 1},
      {"a stale edit", {{"revision", 0}, {"stage", {{"depth", 3}}}}, 409, -1},
      {"a refused value", {{"revision", 1}, {"stage", {{"width", 0}}}}, 400, -1},
      {"an edit that names no revision", {{"stage", {{"depth", 4}}}}, 200, 2},
  };
  for (const auto& c : edits) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server.put("/api/document", c.edit).first, c.status);
    if (c.toldOf < 0) continue;
    for (PassSocket* socket : {&first, &second}) {
      EXPECT_EQ(socket->text(), json({{"document", c.toldOf}}));
    }
  }
  PassSocket later(server.port(), own(server.port()), server.token());
  EXPECT_EQ(later.text(), json({{"document", 2}}));
}

// A socket whose client takes frames slowly is not closed while edits come
// fast: only the newest revision waits to be told of, behind the frame on
// its way, and it comes once the client reads.
TEST(LivePush, ASocketSlowToReadIsToldTheNewestRevisionUnderFastEdits) {
  // The client takes nothing until the edits are done, however long they
  // take: no write deadline falls within the test.
  server::ServerLimits patient;
  patient.writeDeadline = std::chrono::minutes(10);
  RunningServer server(liveSetup(kDefaultScene), patient);
  // Coarse frames of 128 KiB, which soon fill the server's side of a socket
  // whose client takes 4 KiB at a time.
  ASSERT_EQ(server
                .put("/api/document",
                     {{"stage", {{"width", 1024}, {"height", 512}, {"samplesPerPixel", 1}}}})
                .first,
            200);
  PassSocket socket(server.port(), own(server.port()), server.token(), 4096);
  ASSERT_TRUE(socket.opened());
  // Each edit's coarse pass is framed for the socket before the next edit.
  const int edits = 40;
  for (int i = 0; i < edits; ++i) {
    const auto [status, answer] = server.put("/api/document", {{"stage", {{"depth", 1 + i % 4}}}});
    ASSERT_EQ(status, 200);
    const Result coarse =
        server.client().get("/api/render?after=" + answer["revision"].dump() + ".0");
    ASSERT_TRUE(coarse && coarse->status == 200);
  }
  // Read now: the revisions told of, the newest last, the socket open.
  json told;
  do {
    told = socket.text();
  } while (told["document"] != edits + 1);
}

TEST(LivePush, TheSocketAndEveryEditComeFromThePagesOwnOriginOrNone) {
  RunningServer server(liveSetup(kDefaultScene));
  const int port = server.port();
  const struct {
    const char* name;
    std::string origin;
    std::string token;
    unsigned status;
  } handshakes[] = {
      {"the page's own origin", own(port), server.token(), 101},
      {"localhost: the page is not there", "http://localhost:" + std::to_string(port),
       server.token(), 403},
      {"no origin: a script", "", server.token(), 101},
      {"another origin", "http://evil.example", server.token(), 403},
      {"another port", "http://127.0.0.1:1", server.token(), 403},
      {"no token", own(port), "", 403},
  };
  const HttpClient bare("127.0.0.1", port);
  for (const auto& c : handshakes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PassSocket(port, c.origin, c.token).opened(), c.status == 101);
    Headers upgrade = {{"Upgrade", "websocket"},
                       {"Connection", "Upgrade"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                       {"Sec-WebSocket-Version", "13"}};
    if (!c.origin.empty()) upgrade.emplace_back("Origin", c.origin);
    const Result answer = bare.get("/api/socket?token=" + c.token, upgrade);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, static_cast<int>(c.status));
  }

  const std::string edit = R"({"stage": {"samplesPerPixel": 2}})";
  const struct {
    const char* name;
    std::string method, path, body, origin;
    int status;
  } requests[] = {
      {"an edit from another page", "PUT", "/api/document", edit, "http://evil.example", 403},
      {"a parse from another page", "POST", "/api/parse", "", "http://evil.example", 403},
      {"an edit from another port", "PUT", "/api/document", edit, "http://127.0.0.1:1", 403},
      {"an edit from the page", "PUT", "/api/document", edit, own(port), 200},
      {"an edit from a script", "PUT", "/api/document", edit, "", 200},
      // Reading changes nothing: another origin's read is the browser's to keep from it.
      {"a read from another page", "GET", "/api/status", "", "http://evil.example", 200},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.name);
    Headers headers = {{"Content-Type", "application/json"}};
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    const Result answer = server.client().send(c.method, c.path, c.body, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (c.status == 403) {
      EXPECT_EQ(json::parse(answer->body)["error"], "the request comes from another page's origin");
    }
  }
  EXPECT_EQ(server.getJson("/api/status")["revision"], 2);
}

TEST(LivePush, WaitingLongPollsHoldNoThreadAndAnEditAnswersEachOfThem) {
  server::ServerLimits oneThread;
  oneThread.threads = 1;
  RunningServer server(liveSetup(kDefaultScene), oneThread);
  const std::string done = server.finalPass();
  const json before = server.getJson("/api/status");
  const std::string after =
      before["revision"].dump() + "." + std::to_string(before["pass"].get<int>());

  constexpr int kPolls = 50;
  std::atomic<int> answered{0};
  std::atomic<int> waitedOut{0};
  std::atomic<int> newRevision{0};
  std::vector<std::thread> polls;
  polls.reserve(kPolls);
  for (int i = 0; i < kPolls; ++i) {
    polls.emplace_back([&] {
      // A 204 after the poll's wait is asked again, as a script would.
      for (;;) {
        const Result answer = server.client().get("/api/render?after=" + after);
        if (answer && answer->status == 204) ++waitedOut;
        if (!answer || answer->status != 204) {
          if (answer && answer->status == 200 && answer->header("X-NQ-Revision") == "1") {
            ++newRevision;
          }
          ++answered;
          return;
        }
      }
    });
  }
  while (server.connections() < kPolls) std::this_thread::yield();
  // On the server's one thread, while every poll waits: a server that gave
  // the thread to a poll would answer only after a poll's wait ran out.
  EXPECT_EQ(server.getJson("/api/status")["done"], true);
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(waitedOut, 0);
  const auto [status, body] = server.put("/api/document", {{"stage", {{"samplesPerPixel", 2}}}});
  ASSERT_EQ(status, 200) << body.dump();
  for (std::thread& poll : polls) poll.join();
  EXPECT_EQ(answered, kPolls);
  EXPECT_EQ(newRevision, kPolls);
}

}  // namespace
}  // namespace nqp::testing
