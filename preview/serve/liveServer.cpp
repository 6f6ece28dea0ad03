#include "preview/serve/liveServer.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "decl/error.h"
#include "preview/base/limits.h"
#include "preview/io/image.h"
#include "preview/live/requestError.h"
#include "preview/serve/accessToken.h"
#include "preview/serve/passPublisher.h"
#include "preview/serve/webFiles.h"
#include "preview/server/httpError.h"
#include "preview/server/server.h"

namespace nqp::serve {

namespace {

using live::Json;
using server::BodyKind;
using server::Request;
using server::Responder;
using server::Response;

// A long poll with nothing new in this time is answered 204.
constexpr auto kLongestWait = std::chrono::seconds(10);
constexpr int kDefaultRampWidth = 256;

Response pngResponse(const Image& image) { return {200, "image/png", pngBytes(image), {}}; }

// Each pixel's facing ratio as a 32-bit float, little-endian, rows from the
// top; NaN where the pixel hits no shaded object.
Response facingResponse(const FacingRatios& facing) {
  std::string bytes;
  bytes.reserve(facing.ratios.size() * 4);
  for (const float ratio : facing.ratios) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &ratio, sizeof(bits));
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(bits >> shift));
  }
  return {200,
          "application/octet-stream",
          std::move(bytes),
          {{"X-NQ-Width", std::to_string(facing.width)},
           {"X-NQ-Height", std::to_string(facing.height)}}};
}

// nlohmann's messages start with their own code: "[json.exception.type_error.302] ...".
std::string withoutCode(const std::string& message) {
  const std::size_t end = message.find("] ");
  return !message.empty() && message.front() == '[' && end != std::string::npos
             ? message.substr(end + 2)
             : message;
}

// The one place where the session's faults become statuses; the
// transport's own refusals keep theirs.
Response liveError(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const server::HttpError&) {
    return server::translatedError(std::current_exception());
  } catch (const live::StaleEdit& e) {
    return server::jsonResponse(
        409, {{"error", e.what()}, {"field", "revision"}, {"document", e.current()}});
  } catch (const live::TextError& e) {
    return server::jsonResponse(400,
                                {{"error", e.what()}, {"line", e.line()}, {"column", e.column()}});
  } catch (const live::RequestError& e) {
    return server::errorResponse(400, e.what(), e.field());
  } catch (const decl::Error& e) {
    // Values read from JSON are placed at their field, at line 0.
    if (e.position().line == 0) return server::errorResponse(400, e.message(), e.position().file);
    return server::errorResponse(400, e.what());
  } catch (const Json::exception& e) {
    return server::errorResponse(400, "malformed JSON: " + withoutCode(e.what()));
  } catch (const std::runtime_error& e) {
    return server::errorResponse(400, e.what());
  } catch (...) {
    return server::translatedError(std::current_exception());
  }
}

int integerParameter(const Request& request, const char* name, int fallback, int least, int most) {
  const std::string* text = request.parameter(name);
  if (text == nullptr) return fallback;
  try {
    std::size_t used = 0;
    const long value = std::stol(*text, &used);
    if (used == text->size() && value >= least && value <= most) return static_cast<int>(value);
  } catch (const std::logic_error&) {
  }
  throw live::RequestError(std::string(name) + " must be a whole number from " +
                               std::to_string(least) + " to " + std::to_string(most),
                           name);
}

// "REVISION.PASS", both whole numbers.
std::pair<std::uint64_t, int> passNamed(const std::string& text) {
  const std::size_t dot = text.find('.');
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.size() <= 18 &&
           part.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dot != std::string::npos) {
    const std::string revision = text.substr(0, dot);
    const std::string pass = text.substr(dot + 1);
    if (digits(revision) && digits(pass) && pass.size() <= 9) {
      return {std::stoull(revision), std::stoi(pass)};
    }
  }
  throw live::RequestError("after must be REVISION.PASS, two whole numbers", "after");
}

}  // namespace

class LiveServer::State {
 public:
  State(const live::SessionSetup& setup, server::ServerLimits limits)
      : session_(setup), limits_(limits) {}
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  int start(const std::string& address, int port);
  void stop() {
    // No handler runs once the server has stopped; then nothing renders.
    server_.stop();
    session_.stop();
    publisher_.stop();
  }
  std::string url() const {
    return "http://" + server::hostForUrl(address_) + ":" + std::to_string(port_) +
           "/?token=" + token_;
  }
  const std::string& token() const { return token_; }
  std::size_t connections() const { return server_.connections(); }
  std::string sceneFault() const {
    const Json document = session_.document();
    if (!document.contains("sceneFault")) return "";
    const Json& fault = document["sceneFault"];
    return fault["file"].get<std::string>() + ": " + fault["error"].get<std::string>();
  }

 private:
  server::Router routes();
  void answerRender(const Request& request, const Responder& responder);
  Response ramp(const Request& request) const;
  Response pageFile(const Request& request) const;

  live::Session session_;
  server::ServerLimits limits_;
  std::string token_ = newAccessToken();
  std::string address_;
  int port_ = 0;
  server::Server server_;
  PassPublisher publisher_{server_};
};

int LiveServer::State::start(const std::string& address, int port) {
  port_ = server_.listen(address, port);
  address_ = address;
  server_.start(
      server::Site(routes(), server::localAccess(address, port_, token_), limits_, liveError));
  // Passes reach the server only once it runs; the one already done, too.
  session_.onPass([this](const live::RefinedPass& pass) { publisher_.tell(pass); });
  if (const std::optional<live::RefinedPass> done =
          session_.passAfter(0, 0, std::chrono::milliseconds(0))) {
    publisher_.tell(*done);
  }
  return port_;
}

server::Router LiveServer::State::routes() {
  server::Router router;
  const auto json = [](const Json& body) { return server::jsonResponse(200, body); };
  router.route(
      "GET", "/api/info", BodyKind::none,
      [this, json](const Request&, const Responder& r) { r.answer(json(session_.info())); });
  router.route(
      "GET", "/api/document", BodyKind::none,
      [this, json](const Request&, const Responder& r) { r.answer(json(session_.document())); });
  router.route("PUT", "/api/document", BodyKind::json,
               [this, json](const Request& request, const Responder& r) {
                 const Json answer = session_.edit(request.json);
                 // Every open page follows the document: it fetches the
                 // revision told of unless it made that edit itself.
                 server_.broadcastText({{"document", answer["revision"]}});
                 r.answer(json(answer));
               });
  router.route("GET", "/api/render", BodyKind::none,
               [this](const Request& request, const Responder& r) { answerRender(request, r); });
  router.route("GET", "/api/swatch", BodyKind::none, [this](const Request&, const Responder& r) {
    r.answer(pngResponse(session_.swatch()));
  });
  router.route("GET", "/api/facing", BodyKind::none, [this](const Request&, const Responder& r) {
    r.answer(facingResponse(*session_.facing()));
  });
  router.route("GET", "/api/ramp", BodyKind::none,
               [this](const Request& request, const Responder& r) { r.answer(ramp(request)); });
  router.route("POST", "/api/parse", BodyKind::text,
               [this, json](const Request& request, const Responder& r) {
                 r.answer(json(session_.readText(request.body)));
               });
  router.route(
      "GET", "/api/status", BodyKind::none,
      [this, json](const Request&, const Responder& r) { r.answer(json(session_.status())); });
  router.socket("/api/socket", {[this](const Request&, const server::SocketReply& socket) {
                                  // A socket opened again may have missed edits.
                                  socket.send({{"document", session_.document()["revision"]}});
                                  publisher_.greet(socket);
                                },
                                [](const Json&, const server::SocketReply&) {
                                  throw server::HttpError(
                                      400,
                                      "this socket carries passes and revisions only: "
                                      "edits go by PUT /api/document");
                                }});
  router.fallback(
      "GET", [this](const Request& request, const Responder& r) { r.answer(pageFile(request)); });
  return router;
}

void LiveServer::State::answerRender(const Request& request, const Responder& responder) {
  const std::string* after = request.parameter("after");
  const auto [revision, pass] =
      after != nullptr ? passNamed(*after) : std::pair<std::uint64_t, int>{0, 0};
  // The transport's timer, not a thread, waits out the poll.
  responder.answerAfter(kLongestWait, Response{204, "", "", {}});
  publisher_.answerAfter(revision, pass, responder);
}

Response LiveServer::State::ramp(const Request& request) const {
  const int width = integerParameter(request, "width", kDefaultRampWidth, 1, kLargestPageSide);
  const std::string* format = request.parameter("format");
  const std::string named = format != nullptr ? *format : "png";
  if (named != "png" && named != "json") {
    throw live::RequestError("format must be png or json", "format");
  }
  const Image ramp = session_.ramp(width);
  if (named == "png") return pngResponse(ramp);
  Json colors = Json::array();
  for (const Rgba& c : ramp.pixels) {
    colors.push_back({live::jsonNumber(c.r), live::jsonNumber(c.g), live::jsonNumber(c.b)});
  }
  return server::jsonResponse(200, {{"colors", colors}});
}

// The page's files, by their names alone: no request reaches any other file.
Response LiveServer::State::pageFile(const Request& request) const {
  const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
  for (const WebFile& file : webFiles()) {
    if (file.name != name) continue;
    Response response{200, contentType(name), std::string(file.bytes), {}};
    // The page's first visit leaves the token in a cookie for the rest.
    if (name == "index.html" && request.parameter("token") != nullptr) {
      response.fields.emplace_back("Set-Cookie", "nq_token_" + std::to_string(port_) + "=" +
                                                     token_ +
                                                     "; HttpOnly; SameSite=Strict; Path=/");
    }
    return response;
  }
  throw server::HttpError(404, "no such path");
}

LiveServer::LiveServer(const live::SessionSetup& setup, server::ServerLimits limits)
    : state_(std::make_unique<State>(setup, limits)) {}
LiveServer::~LiveServer() = default;
int LiveServer::start(const std::string& address, int port) { return state_->start(address, port); }
void LiveServer::stop() { state_->stop(); }
std::string LiveServer::url() const { return state_->url(); }
const std::string& LiveServer::token() const { return state_->token(); }
std::size_t LiveServer::connections() const { return state_->connections(); }
std::string LiveServer::sceneFault() const { return state_->sceneFault(); }

int runLiveServer(const live::SessionSetup& setup, const std::string& bind, int port) {
  // Blocked before any thread starts, so that every thread inherits the
  // mask and the signals wait for the one thread that takes them.
  // A shell starts a background job with SIGINT ignored, and an ignored
  // signal is dropped before sigwait() could take it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGINT, SIGTERM}) {
    sigaddset(&stopSignals, signal);
    std::signal(signal, SIG_DFL);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  LiveServer server(setup);
  const std::string address = bind.empty() ? "127.0.0.1" : bind;
  const int listening = server.start(address, port);
  if (!bind.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: listening on %s port %d: anyone who can reach that port and "
                 "knows the token can use this server\n",
                 address.c_str(), listening);
  }
  if (const std::string fault = server.sceneFault(); !fault.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: %s; the page opens on the default scene, with the file's "
                 "text to mend\n",
                 fault.c_str());
  }
  std::cout << server.url() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}

}  // namespace nqp::serve
