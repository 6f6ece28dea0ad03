// libFuzzer target: the server's HTTP layer in process, without sockets.
// The input is the bytes a client sends on one connection; they go through
// the real parser with the site's limits, the checks made on the header,
// the body and the route's handler, one request after another for as long
// as the connection is kept alive, as a connection runs them. Each input
// is served twice: by a toy route set whose handlers check what they are
// given, and by the live page's own routes on a session of the default
// scene (a picture of 8 x 8 pixels, so that an edit renders in no time).
// Properties: every answer carries the security headers and serialises;
// every refusal is the one-line JSON error; a handler sees only a request
// whose Host is served and whose JSON body keeps within the depth bound;
// every request is answered once.
#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzProperty.h"
#include "preview/live/session.h"
#include "preview/serve/liveRoutes.h"
#include "preview/serve/pageSockets.h"
#include "preview/serve/passPublisher.h"
#include "preview/server/site.h"
#include "tests/support/builtShading.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using fuzzing::violated;
using nqp::server::BodyKind;
using nqp::server::Json;
using nqp::server::Request;
using nqp::server::Responder;
using nqp::server::Response;

constexpr int kPort = 8765;
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Depth of arrays and objects, counted without recursion.
int depthOf(const Json& value) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [at, depth] = open.back();
    open.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const Json& inner : *at) open.emplace_back(&inner, depth + 1);
  }
  return deepest;
}

void checkSeen(const Request& request, const nqp::server::AccessPolicy& access) {
  // Host names are compared in any letter case, as the transport does.
  const std::string host = request.field("Host");
  if (std::none_of(access.hosts.begin(), access.hosts.end(), [&](const std::string& served) {
        return boost::beast::iequals(host, served);
      })) {
    violated("a handler sees only a served Host", host);
  }
  if (depthOf(request.json) > 64) violated("a handler's JSON is at most 64 deep", request.body);
}

// Limits as the live page's, but for a body limit small enough for inputs
// to pass.
nqp::server::ServerLimits fuzzedLimits() {
  nqp::server::ServerLimits limits;
  limits.bodyBytes = std::size_t{16} * 1024;
  return limits;
}

// Routes of each kind the live page has: plain, JSON and text bodies, a
// deferred answer, a refusal thrown, every other path under GET.
nqp::server::Site fuzzedSite() {
  const nqp::server::AccessPolicy access = nqp::server::localAccess("127.0.0.1", kPort, kToken);
  nqp::server::Router router;
  const auto answer = [access](const Request& request, const Responder& responder) {
    checkSeen(request, access);
    responder.answer(
        nqp::server::jsonResponse(200, {{"path", request.path}, {"json", request.json}}));
  };
  router.route("GET", "/api/status", BodyKind::none, answer);
  router.route("PUT", "/api/document", BodyKind::json, answer);
  router.route("POST", "/api/parse", BodyKind::text, answer);
  router.route("GET", "/api/render", BodyKind::none,
               [access](const Request& request, const Responder& responder) {
                 checkSeen(request, access);
                 responder.answerAfter(std::chrono::milliseconds(10000), Response{204, "", "", {}});
               });
  router.route("GET", "/api/ramp", BodyKind::none,
               [access](const Request& request, const Responder&) {
                 checkSeen(request, access);
                 throw nqp::server::HttpError(400, "width must be a whole number", "width");
               });
  router.fallback("GET", answer);
  router.socket("/api/socket", [](const Request&, const nqp::server::SocketWaker&) {
    return std::shared_ptr<nqp::server::SocketFeed>();
  });
  return nqp::server::Site(std::move(router), access, fuzzedLimits());
}

// The live page's routes, on a session that lives as long as the process:
// edits made by one input stay for the next, as on a server.
nqp::server::Site liveSite() {
  nqp::live::SessionSetup setup;
  setup.shading = nqp::testing::builtShading(NQ_EXAMPLES_DIR "/default.mi");
  setup.stage.render.width = 8;
  setup.stage.render.height = 8;
  setup.stage.render.samplesPerPixel = 1;
  // Kept to the end of the process, and stopped before anything of the
  // process goes: the refinement renders on its own threads meanwhile.
  static auto* const session = new nqp::live::Session(setup);
  // No socket opens: the passes go nowhere.
  static auto* const sockets = new nqp::serve::PageSockets;
  static auto* const passes = new nqp::serve::PassPublisher(*sockets);
  session->onPass([](const nqp::live::RefinedPass& pass) { passes->tell(pass); });
  std::atexit([] {
    session->stop();
    passes->stop();
  });
  return nqp::server::Site(nqp::serve::liveRoutes({*session, *passes, *sockets, kPort, kToken}),
                           nqp::server::localAccess("127.0.0.1", kPort, kToken), fuzzedLimits(),
                           nqp::serve::liveError);
}

void checkAnswer(const nqp::server::ResponseMessage& message) {
  const unsigned status = message.result_int();
  if (status < 100 || status > 599) violated("a status is an HTTP status", std::to_string(status));
  for (const char* field : {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                            "Referrer-Policy", "Cache-Control"}) {
    if (message.count(field) != 1) violated("every answer has the security headers", field);
  }
  if (message["Content-Security-Policy"].find("frame-ancestors 'none'") == std::string::npos) {
    violated("the page may not be framed", std::string(message["Content-Security-Policy"]));
  }
  if (status >= 400) {
    const std::string body(message.body().view());
    const Json error = Json::parse(body, nullptr, false);
    if (error.is_discarded() || !error.is_object() || !error.contains("error") ||
        !error["error"].is_string() || body.find('\n') != std::string::npos) {
      violated("a refusal is the one-line JSON error", body);
    }
  }
  std::ostringstream written;
  written << message;
  if (!written) violated("an answer serialises", std::to_string(status));
}

// Feeds what is left of the input to the parser until it has the header
// or (`whole`) the request; false when it needs more than there is (the
// connection would wait, then time out) or `error` is set.
bool fed(nqp::server::RequestParser& parser, std::string_view& input, bool whole,
         beast::error_code& error) {
  const auto done = [&] { return whole ? parser.is_done() : parser.is_header_done(); };
  while (!done()) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
    input.remove_prefix(used);
    if (error == http::error::need_more || (!error && used == 0)) return false;
    if (error) return false;
  }
  return true;
}

// One request off the front of the input; false when the connection ends.
bool servedOne(const nqp::server::Site& site, std::string_view& input) {
  nqp::server::RequestParser parser;
  site.limit(parser);
  beast::error_code error;
  const bool header = fed(parser, input, false, error);
  const auto refuse = [&](const nqp::server::HttpError& refusal) {
    checkAnswer(site.message(nqp::server::errorResponse(refusal), parser.get().base(), false));
    return false;
  };
  const auto refuseRead = [&] {
    if (const auto refusal = nqp::server::Site::readRefusal(error, site.limits())) refuse(*refusal);
    return false;
  };
  if (!header) return refuseRead();
  const nqp::server::Route* route = nullptr;
  try {
    route = &site.admit(parser.get().base());
  } catch (const nqp::server::HttpError& refusal) {
    return refuse(refusal);
  }
  if (route->socket) return false;
  parser.eager(true);
  if (!fed(parser, input, true, error)) return refuseRead();
  // A long poll's responder may be kept, and answered later from another
  // thread (only its first answer counts), and what the render worker
  // answers comes on a thread of the session's: what it delivers to
  // outlives the request.
  struct Answers {
    std::mutex mutex;
    std::condition_variable given;
    std::vector<Response> responses;
  };
  const auto answers = std::make_shared<Answers>();
  std::vector<std::function<void()>> timers;
  const Responder responder(
      [answers](Response response) {
        {
          const std::lock_guard<std::mutex> lock(answers->mutex);
          answers->responses.push_back(std::move(response));
        }
        answers->given.notify_all();
      },
      [&](std::chrono::milliseconds, std::function<void()> fire) {
        timers.push_back(std::move(fire));
      },
      site.translator());
  site.dispatch(*route, parser.get(), responder);
  // A wait runs out at once; an answer of the worker's is waited for, as the
  // transport's deadline for a deferred answer would.
  for (const auto& fire : timers) fire();
  std::unique_lock<std::mutex> lock(answers->mutex);
  if (!answers->given.wait_for(lock, std::chrono::seconds(30),
                               [&] { return !answers->responses.empty(); })) {
    violated("a request is answered", "none within 30 s");
  }
  if (answers->responses.size() != 1) {
    violated("a request is answered once", std::to_string(answers->responses.size()));
  }
  const bool keepAlive = parser.get().keep_alive();
  checkAnswer(site.message(answers->responses.front(), parser.get().base(), keepAlive));
  return keepAlive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const nqp::server::Site sites[] = {fuzzedSite(), liveSite()};
  for (const nqp::server::Site& site : sites) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty() && servedOne(site, input)) {
    }
  }
  return 0;
}
