// Raw requests against the toy routes: each answered with its status and the
// one-line JSON error, the security headers on every answer, and the limits
// holding however the bytes come.
#include <gtest/gtest.h>

#include <thread>

#include "serverTesting.h"

namespace nqp::testing {
namespace {

// In a request, {host} and {token} stand for the toy server's.
std::string filledIn(std::string text, const ToyServer& toy) {
  // The marks are replaced one kind after another, each wherever it occurs, in header lines and
  // body alike.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{host}", toy.host()},
                                    {"{token}", toy.token()},
                                    {"{port}", std::to_string(toy.port())}}) {
    // The search resumes at the start of the value just put in, not after it, so a value must
    // never contain its own mark or the loop would not end.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// The head must end with a complete header line and no blank line, which is added here. The length
// is counted before filledIn() runs, so a body must hold no marks: replacing one would change its
// size and make Content-Length wrong.
std::string withBody(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The depth is the number of arrays open at once: nested(2) is "[[]]", and nested(64) is 128 bytes
// long.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A chunked body of `bytes` in chunks of 64 KiB.
std::string chunked(std::size_t bytes) {
  std::string body;
  const std::size_t chunk = std::size_t{64} * 1024;
  for (std::size_t sent = 0; sent < bytes; sent += chunk) {
    // The last chunk takes what is left: 1 MiB and one byte makes sixteen chunks of 65536 bytes
    // and one of 1, while exactly 1 MiB makes sixteen and no rest.
    const std::size_t size = std::min(chunk, bytes - sent);
    char length[16];
    // A chunk's size is written in hexadecimal, as HTTP requires: 65536 becomes "10000", seven
    // characters with its line end, well within the buffer.
    std::snprintf(length, sizeof(length), "%zx\r\n", size);
    body += length + std::string(size, 'x') + "\r\n";
  }
  // The chunk of size 0 ends the body. Without it the server would go on waiting for more.
  return body + "0\r\n\r\n";
}

// These beginnings stop after a header line, without the blank line that ends a header, so a case
// can add fields of its own. A request built on one must close the header itself or through
// withBody().
const std::string kGet = "GET /status?token={token} HTTP/1.1\r\nHost: {host}\r\n";
const std::string kPutEcho = "PUT /echo HTTP/1.1\r\nHost: {host}\r\nX-NQ-Token: {token}\r\n";
const std::string kPostText = "POST /text HTTP/1.1\r\nHost: {host}\r\nX-NQ-Token: {token}\r\n";
// Kept apart from kPutEcho so that a case can send another type to the JSON route.
const std::string kJson = "Content-Type: application/json\r\n";

// One request and what it must be answered with. The request still holds its marks, since the port
// is known only once a server runs.
struct Case {
  const char* name;
  std::string request;
  unsigned status;
  std::string error;  // a part of the error's message; "" for an answer
};

// The strings above must stay above: they are initialized in order, and this table copies them.
// Limits are tried from both sides, such as JSON 64 and 65 deep, or chunks of 1 MiB and one byte
// more. The percent-encoded case spells out the start of the toy's token (%30%31%32%33 is 0123),
// so it holds only while that token stays the same. The length over 1 MiB comes with no body, so
// its 413 must follow from the header alone. In the header over 8 KiB, the 8192 letters fill the
// limit by themselves and the other lines pass it.
const Case kCases[] = {
    {"token in the query", kGet + "\r\n", 200, ""},
    {"token in the header", "GET /status HTTP/1.1\r\nHost: {host}\r\nX-NQ-Token: {token}\r\n\r\n",
     200, ""},
    {"token in the cookie of the port",
     "GET /status HTTP/1.1\r\nHost: {host}\r\nCookie: a=b; nq_token_{port}={token}\r\n\r\n", 200,
     ""},
    {"a percent-encoded token",
     "GET /status?token=%30%31%32%33456789abcdef0123456789abcdef HTTP/1.1\r\nHost: {host}\r\n\r\n",
     200, ""},
    {"localhost is served", "GET /status?token={token} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n",
     200, ""},
    {"a Host in any letter case",
     "GET /status?token={token} HTTP/1.1\r\nHost: LocalHost:{port}\r\n\r\n", 200, ""},
    {"no token", "GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n", 403, "missing or wrong token"},
    {"a wrong token", "GET /status?token=0{token} HTTP/1.1\r\nHost: {host}\r\n\r\n", 403,
     "missing or wrong token"},
    {"another port's cookie",
     "GET /status HTTP/1.1\r\nHost: {host}\r\nCookie: nq_token_1={token}\r\n\r\n", 403,
     "missing or wrong token"},
    {"two Host headers",
     "GET /status?token={token} HTTP/1.1\r\nHost: {host}\r\nHost: {host}\r\n\r\n", 400,
     "exactly one Host"},
    {"no Host", "GET /status?token={token} HTTP/1.0\r\n\r\n", 400, "exactly one Host"},
    {"another Host", "GET /status?token={token} HTTP/1.1\r\nHost: evil.example:{port}\r\n\r\n", 421,
     "unexpected Host"},
    {"a Host without the port", "GET /status?token={token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
     421, "unexpected Host"},
    {"an unknown path", "GET /nothing?token={token} HTTP/1.1\r\nHost: {host}\r\n\r\n", 404,
     "no such path"},
    {"a wrong method",
     withBody("PUT /status HTTP/1.1\r\nHost: {host}\r\n"
              "X-NQ-Token: {token}\r\n",
              "{}"),
     405, "PUT is not answered on /status"},
    {"a handler's refusal", "GET /refuse?token={token} HTTP/1.1\r\nHost: {host}\r\n\r\n", 422,
     "toy refusal"},
    {"a malformed request line", "GET\r\nHost: {host}\r\n\r\n", 400, "malformed HTTP request"},
    {"JSON from the page's origin", withBody(kPutEcho + kJson + "Origin: http://{host}\r\n", "[1]"),
     200, ""},
    {"JSON from another origin",
     withBody(kPutEcho + kJson + "Origin: http://evil.example\r\n", "[1]"), 403,
     "another page's origin"},
    {"text from another origin", withBody(kPostText + "Origin: null\r\n", "x"), 403,
     "another page's origin"},
    {"JSON 64 deep", withBody(kPutEcho + kJson, nested(64)), 200, ""},
    {"JSON 65 deep", withBody(kPutEcho + kJson, nested(65)), 400, "nested deeper than 64"},
    {"JSON 200,000 deep", withBody(kPutEcho + kJson, "{\"a\":" + nested(200000) + ",\"b\":1}"), 400,
     "nested deeper than 64"},
    {"brackets in a string do not nest",
     withBody(kPutEcho + kJson, "[\"" + nested(100) + "\\\"\"]"), 200, ""},
    {"malformed JSON", withBody(kPutEcho + kJson, "{\"a\":"), 400, "malformed JSON"},
    {"JSON sent as a form",
     withBody(kPutEcho + "Content-Type: application/x-www-form-urlencoded\r\n", "a=1"), 415,
     "must be JSON"},
    {"a form of 9 KiB as text",
     withBody(kPostText + "Content-Type: application/x-www-form-urlencoded\r\n",
              std::string(std::size_t{9} * 1024, 'a')),
     200, ""},
    {"a body of 1 MiB", withBody(kPostText, std::string(std::size_t{1} << 20, 'a')), 200, ""},
    {"a length over 1 MiB, before its body", kPostText + "Content-Length: 2097152\r\n\r\n", 413,
     "larger than 1 MiB"},
    {"a chunked body over 1 MiB",
     kPostText + "Transfer-Encoding: chunked\r\n\r\n" + chunked((std::size_t{1} << 20) + 1), 413,
     "larger than 1 MiB"},
    {"a chunked body within 1 MiB",
     kPostText + "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::size_t{1} << 20), 200, ""},
    {"a length and chunks at once",
     kPostText + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(5), 400,
     "malformed HTTP request"},
    {"two lengths", kPostText + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
     "malformed HTTP request"},
    {"a header over 8 KiB",
     "GET /status?token={token} HTTP/1.1\r\nHost: {host}\r\nX-Long: " + std::string(8192, 'a') +
         "\r\n\r\n",
     431, "header is larger than 8 KiB"},
};

TEST(RawRequest, EachIsAnsweredWithItsStatusAndTheSecurityHeaders) {
  ToyServer toy;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case has its own connection, as a refusal may end the one it came on, but all share one
    // server, so a malformed request must also leave it able to answer the next.
    RawClient client(toy.port());
    client.send(filledIn(c.request, toy));
    const RawAnswer answer = client.answer();
    EXPECT_EQ(answer.status, c.status);
    // Only a refusal has its body checked; for an answer, the status and the headers below are
    // enough. at() throws if the body has no "error", which fails the test as well.
    if (!c.error.empty()) {
      const server::Json body = server::Json::parse(answer.body);
      EXPECT_NE(body.at("error").get<std::string>().find(c.error), std::string::npos)
          << answer.body;
      EXPECT_EQ(answer.body.find('\n'), std::string::npos);
      EXPECT_EQ(answer.field("Content-Type"), "application/json");
    }
    // From here on, answers and refusals are held to the same headers. The policy is searched for
    // two directives instead of compared whole, so others may stand beside them.
    const std::string policy = answer.field("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(answer.field("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer.field("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.field("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(answer.field("Cache-Control"), "no-store");
    EXPECT_EQ(answer.field("Cross-Origin-Resource-Policy"), "same-origin");
  }
}

// A person who opens an address the server refuses (an old tab's, after a
// restart drew a new token) reads a plain page, not a line of JSON; every
// other request still gets the JSON.
TEST(RawRequest, ARefusedAddressOpenedInABrowserIsAPlainPage) {
  ToyServer toy;
  // It ends with the blank line, so it must come last in a request. The page needs both a GET and
  // this Accept line: of the two cases that stay JSON, the script's GET lacks the line and the
  // edit has it but is a PUT.
  const std::string browser = "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    unsigned status;
    const char* type;
    std::string says;  // in the body
  } cases[] = {
      {"a wrong token", "GET /?token=0{token} HTTP/1.1\r\nHost: {host}\r\n" + browser, 403,
       "text/html; charset=utf-8", "token is wrong or has expired"},
      {"another Host", "GET /?token={token} HTTP/1.1\r\nHost: evil.example:{port}\r\n" + browser,
       421, "text/html; charset=utf-8", "<h1>421: unexpected Host header</h1>"},
      {"a script's request", "GET /?token=0{token} HTTP/1.1\r\nHost: {host}\r\n\r\n", 403,
       "application/json", R"({"error":"missing or wrong token"})"},
      {"an edit from a page",
       "PUT /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n" + browser, 403,
       "application/json", R"({"error":"missing or wrong token"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(toy.port());
    client.send(filledIn(c.request, toy));
    const RawAnswer answer = client.answer();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.field("Content-Type"), c.type);
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    EXPECT_EQ(answer.field("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer.field("Cache-Control"), "no-store");
  }
}

// The table above looks only for a part of the message. Here the whole body is compared, so that
// the field's name beside the message is checked too.
TEST(RawRequest, AFieldAtFaultIsNamed) {
  ToyServer toy;
  RawClient client(toy.port());
  client.send(filledIn("GET /refuse?token={token} HTTP/1.1\r\nHost: {host}\r\n\r\n", toy));
  EXPECT_EQ(client.answer().body, R"({"error":"toy refusal","field":"x"})");
}

// Each deadline, shortened, ends the connection whatever the client does
// meanwhile; what it was answered before is the answer received.
TEST(RawRequest, EachDeadlineEndsTheConnection) {
  enum class Client {
    sends,         // the request whole, then reads until the server closes
    trickles,      // a byte every 50 ms, for as long as the server takes them
    takesNothing,  // the request whole, then one read of the answer and no more
  };
  using Limit = std::chrono::milliseconds server::ServerLimits::*;
  const struct {
    const char* name;
    // A pointer to the one limit that the case shortens. The others keep their values from
    // toyLimits(), so the ending can be laid to this deadline.
    Limit deadline;
    std::chrono::milliseconds value;
    Client client;
    std::string request;
    unsigned status;  // of the whole answer received; 0 for none
  } cases[] = {
      {"an answer never given is 503 after the longest deferral",
       &server::ServerLimits::longestDeferral, std::chrono::milliseconds(200), Client::sends,
       "GET /never?token={token} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n", 503},
      {"a connection that sends nothing is closed after the idle timeout",
       &server::ServerLimits::idleTimeout, std::chrono::milliseconds(200), Client::sends, "", 0},
      {"so is one kept alive after an answer", &server::ServerLimits::idleTimeout,
       std::chrono::milliseconds(200), Client::sends, kGet + "\r\n", 200},
      // A byte every 50 ms would take 25 s.
      {"a request trickling in is closed at the request deadline",
       &server::ServerLimits::requestDeadline, std::chrono::milliseconds(1000), Client::trickles,
       kGet + "X-Pad: " + std::string(400, 'a') + "\r\n\r\n", 0},
      {"a client that does not take its answer is closed at the write deadline",
       &server::ServerLimits::writeDeadline, std::chrono::milliseconds(300), Client::takesNothing,
       "GET /big?token={token} HTTP/1.1\r\nHost: {host}\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server::ServerLimits limits = toyLimits();
    // The dot binds tighter than .*, so this sets the member of limits that c.deadline points to.
    limits.*c.deadline = c.value;
    ToyServer toy(limits);
    RawClient client(toy.port());
    const std::string request = filledIn(c.request, toy);
    std::string received;
    switch (c.client) {
      case Client::sends:
        client.send(request);
        break;
      case Client::trickles: {
        std::size_t sent = 0;
        // The loop ends early only when a send fails because the server has closed. With a
        // deadline of 1000 ms and a byte every 50 ms, that is after some twenty of more than 400
        // bytes.
        while (sent < request.size() && client.send(request.substr(sent, 1))) {
          ++sent;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // No exact count is expected: a send just after the server closed can still succeed,
        // because the client's side learns of the closing only later.
        EXPECT_LT(sent, request.size());
        break;
      }
      case Client::takesNothing:
        client.send(request);
        // One read shows that the answer has begun. The client must then not read again until the
        // server has dropped the connection, since reading would make room for more of the answer
        // and the write deadline might not be reached.
        received = client.receiveSome();
        ASSERT_FALSE(received.empty());
        ASSERT_TRUE(toy.awaitConnections(0));
        break;
    }
    // Reads whatever is left until the connection ends. For the client that took nothing, this is
    // the part of the answer already under way; cut short, it is no whole answer and counts as
    // status 0.
    received += client.receive();
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(parsedAnswer(received).status, c.status);
    // And the server serves on.
    EXPECT_EQ(status(toy).status, 200U);
  }
}

TEST(RawRequest, AClientThatAsksIsToldToSendItsBody) {
  ToyServer toy;
  RawClient client(toy.port());
  client.send(filledIn(kPostText + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n", toy));
  std::string interim;
  // A read may bring only part of the interim answer, so reads are joined until its blank line. An
  // empty read fails the test, as the loop would otherwise never end.
  while (interim.find("\r\n\r\n") == std::string::npos) {
    const std::string more = client.receive(true);
    ASSERT_FALSE(more.empty());
    interim += more;
  }
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n", 0), 0U) << interim;
  // The body goes out only after the 100 has come. Its four bytes match the Content-Length sent
  // before, and the final answer counts them.
  client.send("body");
  EXPECT_EQ(client.answer().body, R"({"bytes":4})");
}

TEST(RawRequest, AKeptAliveConnectionAnswersRequestAfterRequest) {
  ToyServer toy;
  RawClient client(toy.port());
  // Sent back to back, before any answer: the later ones wait in the buffer.
  const std::string get = filledIn(kGet + "\r\n", toy);
  // Only the third request asks for the connection to be closed, so receive() returns with all
  // three answers once the server has closed it.
  client.send(get + get + filledIn(kGet + "Connection: close\r\n\r\n", toy));
  const std::string answers = client.receive();
  std::size_t count = 0;
  for (std::size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200", at + 1)) {
    // Each status line found is one answer. The search goes on one character further, or it would
    // find the same line again.
    ++count;
  }
  EXPECT_EQ(count, 3U);
}

TEST(RawRequest, EndlessHeaderLinesAreCutOff) {
  ToyServer toy;
  RawClient client(toy.port());
  // The header is left open on purpose: no blank line follows, so the server never has a whole
  // request to answer.
  client.send(filledIn(kGet, toy));
  const std::string line = "X-More: " + std::string(100, 'a') + "\r\n";
  // A ceiling that ends the loop should the server read on forever. Each line is 110 bytes, so
  // about 75 of them pass the 8 KiB a header may have; the rest leaves ample room for what the
  // sockets buffer before a send fails.
  const std::size_t most = std::size_t{64} << 20;
  std::size_t sent = 0;
  while (sent < most && client.send(line)) sent += line.size();
  EXPECT_LT(sent, most) << "the server read 64 MiB of header lines";
  // It told the client why, if the client could still hear it, and serves on.
  const unsigned told = parsedAnswer(client.receive()).status;
  // Both outcomes are right. A server that closes with bytes still unread can cause a TCP reset,
  // which may discard the 431 before the client reads it, and then no answer is found and the
  // status is 0.
  EXPECT_TRUE(told == 431 || told == 0) << told;
  EXPECT_EQ(status(toy).status, 200U);
}

}  // namespace
}  // namespace nqp::testing
