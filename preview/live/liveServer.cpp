#include "preview/live/liveServer.h"

#include <httplib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "decl/error.h"
#include "preview/base/limits.h"
#include "preview/io/image.h"
#include "preview/live/accessToken.h"
#include "preview/live/requestError.h"
#include "preview/live/session.h"
#include "preview/live/webFiles.h"

namespace nqp::live {

namespace {

using httplib::Request;
using httplib::Response;
using json = Json;

constexpr auto kLongestWait = std::chrono::seconds(10);
constexpr int kDefaultRampWidth = 256;

std::string dumped(const json& value) {
  // Names read from a scene file need not be UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendJson(Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumped(body), "application/json");
}

void sendError(Response& res, int status, const std::string& message,
               const std::string& field = "") {
  json body = {{"error", message}};
  if (!field.empty()) body["field"] = field;
  sendJson(res, status, body);
}

void sendPng(Response& res, const Image& image) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(pngBytes(image), "image/png");
}

// nlohmann's messages start with their own code: "[json.exception.parse_error.101] ...".
std::string withoutCode(const std::string& message) {
  const std::size_t end = message.find("] ");
  return message.front() == '[' && end != std::string::npos ? message.substr(end + 2) : message;
}

// Every fault of a request is answered, and the server goes on: the one
// place where the session's faults become statuses.
httplib::Server::Handler guarded(std::function<void(const Request&, Response&)> handler) {
  return [handler = std::move(handler)](const Request& req, Response& res) {
    try {
      handler(req, res);
    } catch (const TextError& e) {
      sendJson(res, 400, {{"error", e.what()}, {"line", e.line()}, {"column", e.column()}});
    } catch (const RequestError& e) {
      sendError(res, 400, e.what(), e.field());
    } catch (const decl::Error& e) {
      // Values read from JSON are placed at their field, at line 0.
      if (e.position().line == 0) {
        sendError(res, 400, e.message(), e.position().file);
      } else {
        sendError(res, 400, e.what());
      }
    } catch (const json::exception& e) {
      sendError(res, 400, "malformed JSON: " + withoutCode(e.what()));
    } catch (const std::runtime_error& e) {
      sendError(res, 400, e.what());
    } catch (const std::exception& e) {
      sendError(res, 500, e.what());
    }
  };
}

int integerParameter(const Request& req, const char* name, int fallback, int least, int most) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    if (used == text.size() && value >= least && value <= most) return static_cast<int>(value);
  } catch (const std::logic_error&) {
  }
  throw RequestError(std::string(name) + " must be a whole number from " + std::to_string(least) +
                         " to " + std::to_string(most),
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
  throw RequestError("after must be REVISION.PASS, two whole numbers", "after");
}

std::string hostForUrl(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? "" : pair.substr(first);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

}  // namespace

class LiveServer::State {
 public:
  explicit State(const SessionSetup& setup) : session_(setup) { route(); }
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  int listen(const std::string& address, int port);
  void serve() { http_.listen_after_bind(); }
  void stop() {
    // Long polls return at once, so that the server's threads end.
    session_.stop();
    http_.stop();
  }
  std::string url() const {
    return "http://" + hostForUrl(address_) + ":" + std::to_string(port_) + "/?token=" + token_;
  }
  const std::string& token() const { return token_; }

 private:
  void route();
  bool presentsToken(const Request& req) const;
  bool expectedHost(const Request& req) const;

  void getRender(const Request& req, Response& res);
  void getRamp(const Request& req, Response& res);

  Session session_;
  std::string token_ = newAccessToken();
  std::string address_;
  int port_ = 0;
  std::string cookieName_;
  httplib::Server http_;  // last: stopped first, while what it calls is there
};

int LiveServer::State::listen(const std::string& address, int port) {
  const int bound =
      port == 0 ? http_.bind_to_any_port(address) : (http_.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
  }
  address_ = address;
  port_ = bound;
  cookieName_ = "nq_token_" + std::to_string(port_);
  return port_;
}

bool LiveServer::State::presentsToken(const Request& req) const {
  return sameToken(req.get_param_value("token"), token_) ||
         sameToken(req.get_header_value("X-NQ-Token"), token_) ||
         sameToken(cookieValue(req.get_header_value("Cookie"), cookieName_), token_);
}

// Against DNS rebinding: a page of another site that has its name point
// here still names its own host.
bool LiveServer::State::expectedHost(const Request& req) const {
  const std::string host = req.get_header_value("Host");
  const std::string port = ":" + std::to_string(port_);
  const std::string names[] = {"127.0.0.1", "localhost", hostForUrl(address_)};
  return std::any_of(std::begin(names), std::end(names),
                     [&](const std::string& name) { return host == name + port; });
}

void LiveServer::State::route() {
  // httplib's default lets another process bind the same port beside this
  // one (SO_REUSEPORT) and take a share of the connections, tokens and all;
  // SO_REUSEADDR alone only lets a new run take a port its last run left.
  http_.set_socket_options([](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  http_.set_payload_max_length(kLargestRequestBody);
  http_.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (!expectedHost(req)) {
      sendError(res, 403, "unexpected Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!presentsToken(req)) {
      sendError(res, 403, "missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Faults found by the server itself, before any handler: no path, a body
  // too large.
  http_.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      sendError(res, 400,
                "the body is larger than " + std::to_string(kLargestRequestBody >> 20) + " MiB");
    } else if (res.status == 404) {
      sendError(res, 404, "no such path");
    } else {
      sendError(res, res.status, "HTTP status " + std::to_string(res.status));
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  http_.Get("/api/info", guarded([this](const Request&, Response& res) {
              sendJson(res, 200, session_.info());
            }));
  http_.Get("/api/document", guarded([this](const Request&, Response& res) {
              sendJson(res, 200, session_.document());
            }));
  http_.Put("/api/document", guarded([this](const Request& req, Response& res) {
              sendJson(res, 200, session_.edit(json::parse(req.body)));
            }));
  http_.Get("/api/render",
            guarded([this](const Request& req, Response& res) { getRender(req, res); }));
  http_.Get("/api/swatch",
            guarded([this](const Request&, Response& res) { sendPng(res, session_.swatch()); }));
  http_.Get("/api/ramp", guarded([this](const Request& req, Response& res) { getRamp(req, res); }));
  http_.Post("/api/parse", guarded([this](const Request& req, Response& res) {
               sendJson(res, 200, session_.readText(req.body));
             }));
  http_.Get("/api/status", guarded([this](const Request&, Response& res) {
              sendJson(res, 200, session_.status());
            }));
  // The page's files, by their names alone: no request reaches any other file.
  http_.Get("/(.*)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str().empty() ? "index.html" : req.matches[1].str();
    for (const WebFile& file : webFiles()) {
      if (file.name != name) continue;
      if (name == "index.html" && req.has_param("token")) {
        res.set_header("Set-Cookie",
                       cookieName_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(file.bytes), contentType(name));
      return;
    }
    sendError(res, 404, "no such path");
  });
}

void LiveServer::State::getRender(const Request& req, Response& res) {
  const auto [revision, pass] = req.has_param("after") ? passNamed(req.get_param_value("after"))
                                                       : std::pair<std::uint64_t, int>{0, 0};
  const std::optional<RefinedPass> latest = session_.passAfter(revision, pass, kLongestWait);
  if (!latest) {
    res.status = 204;
    return;
  }
  res.set_header("X-NQ-Revision", std::to_string(latest->revision));
  res.set_header("X-NQ-Pass", std::to_string(latest->pass));
  res.set_header("X-NQ-Samples", std::to_string(latest->samples));
  res.set_header("X-NQ-Target", std::to_string(latest->target));
  char rate[32];
  std::snprintf(rate, sizeof(rate), "%.2f", latest->megaRaysPerSecond);
  res.set_header("X-NQ-Mrays", rate);
  sendPng(res, *latest->image);
}

void LiveServer::State::getRamp(const Request& req, Response& res) {
  const int width = integerParameter(req, "width", kDefaultRampWidth, 1, kLargestPageSide);
  const std::string format = req.has_param("format") ? req.get_param_value("format") : "png";
  if (format != "png" && format != "json")
    throw RequestError("format must be png or json", "format");
  const Image ramp = session_.ramp(width);
  if (format == "png") {
    sendPng(res, ramp);
    return;
  }
  json colors = json::array();
  for (const Rgba& c : ramp.pixels)
    colors.push_back({jsonNumber(c.r), jsonNumber(c.g), jsonNumber(c.b)});
  sendJson(res, 200, {{"colors", colors}});
}

LiveServer::LiveServer(const SessionSetup& setup) : state_(std::make_unique<State>(setup)) {}
LiveServer::~LiveServer() = default;
int LiveServer::listen(const std::string& address, int port) {
  return state_->listen(address, port);
}
void LiveServer::serve() { state_->serve(); }
void LiveServer::stop() { state_->stop(); }
std::string LiveServer::url() const { return state_->url(); }
const std::string& LiveServer::token() const { return state_->token(); }

int runLiveServer(const SessionSetup& setup, const std::string& bind, int port) {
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
  const int listening = server.listen(address, port);
  if (!bind.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: listening on %s port %d: anyone who can reach that port and "
                 "knows the token can use this server\n",
                 address.c_str(), listening);
  }
  std::cout << server.url() << std::endl;
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    signalled = true;
    server.stop();
  });
  server.serve();
  const bool stoppedBySignal = signalled;
  // Listening failed: the waiter still waits, for a signal to the process.
  if (!stoppedBySignal) kill(getpid(), SIGTERM);
  waiter.join();
  return stoppedBySignal ? 0 : 1;
}

}  // namespace nqp::live
