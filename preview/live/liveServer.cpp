/*
 * Serves the page and its JSON interface for one document, and keeps a picture of it refining in
 * the background. A request passes the Host and token checks before any route, and the API's
 * handlers run inside a wrapper that turns exceptions into JSON errors. An edit from the page and
 * a new library build take the same path: bind the shaders, raise the revision, start the
 * refinement again, all under one mutex. The run function blocks the stop signals, builds the
 * server, binds the port, prints the address and serves until a signal or a failure ends it.
 */
#include "preview/live/liveServer.h"

#include <httplib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "decl/fileText.h"
#include "decl/reader.h"
#include "preview/io/image.h"
#include "preview/live/accessToken.h"
#include "preview/live/document.h"
#include "preview/live/liveLibrary.h"
#include "preview/live/miText.h"
#include "preview/live/refinement.h"
#include "preview/live/requestError.h"
#include "preview/live/webFiles.h"
#include "preview/renderer/rampReflectionShader.h"
#include "preview/stage/rayBound.h"
#include "preview/stage/swatch.h"

namespace nqp::live {

namespace {

using httplib::Request;
using httplib::Response;
using json = Json;

// 1048576 bytes. The error handler's message spells this out as 1 MiB, so the two change together.
constexpr std::size_t kLargestBody = std::size_t{1} << 20;
// A pixel that may cost more rays than this is refused, as the command line
// warns of it; the page's edits are to stay interactive.
constexpr double kMostRaysPerPixel = 1e7;
// Bounds how long a request for the next pass holds a server thread before it is answered with
// 204.
constexpr auto kLongestWait = std::chrono::seconds(10);
// A build is taken once its file looks the same at two polls running, so a finished copy is
// noticed within about two of these.
constexpr auto kLibraryPoll = std::chrono::milliseconds(250);
constexpr int kSwatchWidth = 512;
constexpr int kSwatchBandHeight = 32;
constexpr int kDefaultRampWidth = 256;
constexpr const char* kDocumentName = "the document";

const char* const kInterpolations[] = {"none", "linear", "smooth", "smoother", "quadratic"};

// The default handling would throw on such a name and lose the whole answer; this puts U+FFFD in
// place of the bad bytes.
std::string dumped(const json& value) {
  // Names read from a scene file need not be UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendJson(Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumped(body), "application/json");
}

// The "field" key is there only when the fault belongs to one field, so the page can tell the two
// cases apart.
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

// Every fault of a request is answered, and the server goes on.
httplib::Server::Handler guarded(std::function<void(const Request&, Response&)> handler) {
  // The order of the catch clauses matters: the first that fits wins. nlohmann's exceptions derive
  // from std::exception and not from std::runtime_error, so without their own clause malformed
  // JSON would be answered with 500. A std::runtime_error counts as the request's fault, 400;
  // whatever is left is the server's, 500.
  return [handler = std::move(handler)](const Request& req, Response& res) {
    try {
      handler(req, res);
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

// A missing parameter gives the fallback, which is not checked against the bounds; a present but
// faulty one is an error, not the fallback.
int integerParameter(const Request& req, const char* name, int fallback, int least, int most) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    // The whole text must have been used: "12px" stops after 2 of 4 characters and is refused.
    // Text that is no number, or too large for a long, makes stol() throw a std::logic_error and
    // ends at the same message.
    if (used == text.size() && value >= least && value <= most) return static_cast<int>(value);
  } catch (const std::logic_error&) {
  }
  throw RequestError(std::string(name) + " must be a whole number from " + std::to_string(least) +
                         " to " + std::to_string(most),
                     name);
}

// "REVISION.PASS", both whole numbers.
std::pair<std::uint64_t, int> passNamed(const std::string& text) {
  // Splits at the first dot: "12.3" gives revision 12 and pass 3, while "1.2.3" leaves "2.3" as
  // the pass, which is not all digits and is refused.
  const std::size_t dot = text.find('.');
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.size() <= 18 &&
           part.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dot != std::string::npos) {
    const std::string revision = text.substr(0, dot);
    const std::string pass = text.substr(dot + 1);
    // The lengths keep the conversions from overflowing: 18 digits fit in 64 bits, and 9 digits,
    // at most 999999999, fit in an int.
    if (digits(revision) && digits(pass) && pass.size() <= 9) {
      return {std::stoull(revision), std::stoi(pass)};
    }
  }
  throw RequestError("after must be REVISION.PASS, two whole numbers", "after");
}

std::string hostForUrl(const std::string& address) {
  // A colon marks an IPv6 address, which needs brackets before a port can follow: "::1" becomes
  // "[::1]".
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Walks the "a=1; b=2" pairs of a Cookie header and returns the first value under the name, or an
// empty string, which can never equal a token of 32 digits.
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? "" : pair.substr(first);
    // The comparison includes the "=", so a cookie whose name merely begins with this one does not
    // match.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

}  // namespace

// Shared by the HTTP threads, the library watcher and the thread that calls stop(). documentMutex_
// guards the document, its revision, shaders and environment, and the restart of the refinement;
// watchMutex_ guards only the stop flag. The fields above them are set in the constructor or in
// listen() and then read without a lock, apart from library_, which has its own.
class LiveServer::State {
 public:
  explicit State(const Options& options);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  int listen(const std::string& address, int port);
  // Blocks until the server is stopped or fails. listen() must have bound the port first.
  void serve() { http_.listen_after_bind(); }
  void stop();
  std::string url() const {
    return "http://" + hostForUrl(address_) + ":" + std::to_string(port_) + "/?token=" + token_;
  }
  const std::string& token() const { return token_; }

 private:
  void route();
  bool presentsToken(const Request& req) const;
  bool expectedHost(const Request& req) const;

  void getInfo(Response& res) const;
  void getDocument(Response& res);
  void putDocument(const Request& req, Response& res);
  void getRender(const Request& req, Response& res);
  void getSwatch(Response& res);
  void getRamp(const Request& req, Response& res);
  void postParse(const Request& req, Response& res) const;
  void getStatus(Response& res);

  std::shared_ptr<const BoundShaders> bind(const Document& document,
                                           std::shared_ptr<const ShaderLibrary> library) const;
  std::shared_ptr<const Environment> environmentFor(const LiveStage& stage) const;
  // The material's shaders and the environment of the current revision,
  // kept alive for a request however the document changes meanwhile.
  std::pair<std::shared_ptr<const BoundShaders>, std::shared_ptr<const Environment>>
  currentShading();
  // The document's refinement from scratch; under documentMutex_.
  void startRendering();
  void watchLibrary();

  Options options_;
  std::string token_ = newAccessToken();
  std::string address_;
  int port_ = 0;
  std::string cookieName_;
  LiveLibrary library_;
  // The bare file name by which a scene text includes the shader's declaration; texts are written
  // with it, and the parse request resolves it and nothing else.
  std::string includeName_;
  decl::Scene declarations_;  // what a text given to /api/parse is read with
  std::string shippedDeclaration_;
  StageChoices choices_;
  // The render job holds a pointer to this mesh, so it must stay in place and unchanged while a
  // refinement runs. It is declared before refinement_ and therefore outlives it.
  std::optional<Mesh> object_;
  std::shared_ptr<const Environment> sky_;
  // Null unless the command line named an image; choices_.exr is set along with it, so an edit
  // cannot select "exr" without one.
  std::shared_ptr<const Environment> image_;

  // Taken before the library's own mutex, both in the watcher and in an edit; keep that order, or
  // the two could wait for each other.
  std::mutex documentMutex_;
  Document document_;
  std::uint64_t revision_ = 0;
  std::shared_ptr<const BoundShaders> shaders_;
  std::shared_ptr<const Environment> environment_;
  Refinement refinement_;

  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool stopping_ = false;
  std::thread watcher_;
  httplib::Server http_;  // last: stopped first, while what it calls is there
};

// Reads the scene, fills the stage from the options, then binds, renders and routes. A scene that
// does not bind throws here, before the watcher thread exists.
LiveServer::State::State(const Options& options) : options_(options), library_(options.shading) {
  decl::Scene scene = readShadingScene(options_.shading);
  // The material's name is copied out now, since the scene is moved into the document further
  // down.
  document_.material = chosenMaterial(scene, options_.shading).name;
  includeName_ = library_.current()->declarationFile().filename().string();
  const std::optional<std::string> shipped = decl::fileText(library_.current()->declarationFile());
  shippedDeclaration_ = shipped.value_or("");
  declarations_.declarations = scene.declarations;
  document_.scene = std::move(scene);

  LiveStage& stage = document_.stage;
  const std::string& object = options_.stage.object;
  // Any word but the two built-in shapes is taken as a file to load. The stage then says "mesh",
  // and startRendering() puts the option's own text back.
  if (object == "sphere" || object == "torus") {
    stage.object = object;
  } else {
    object_ = loadObject(object);
    stage.object = "mesh";
    choices_.mesh = true;
  }
  sky_ = skyEnvironment();
  // Tried in order: the word "sky", then a color, and whatever is neither is read as an image.
  if (options_.environment == "sky") {
    stage.environment = "sky";
  } else if (const std::optional<Rgba> color = environmentColor(options_.environment)) {
    stage.environment = "constant";
    stage.environmentColor = *color;
  } else {
    image_ = latLongEnvironment(options_.environment);
    stage.environment = "exr";
    choices_.exr = true;
  }
  stage.ground = options_.stage.ground;
  stage.secondSphere = options_.stage.secondSphere;
  // Cut to the largest side a PUT accepts, so that the page can send back the size it was given.
  stage.width = std::min(options_.render.width, kLargestSide);
  stage.height = std::min(options_.render.height, kLargestSide);
  stage.samplesPerPixel = options_.render.samplesPerPixel;
  stage.depth = options_.depth;

  shaders_ = bind(document_, library_.current());
  environment_ = environmentFor(stage);
  startRendering();
  route();
  // Started last: the watcher uses the fields set above, and an exception after this point would
  // destroy a running std::thread, which ends the process.
  watcher_ = std::thread([this] { watchLibrary(); });
}

LiveServer::State::~State() { stop(); }

// Runs from the signal thread and again from the destructor, where the watcher is no longer
// joinable. The watcher goes first, because it could otherwise start a new refinement after the
// old one was stopped.
void LiveServer::State::stop() {
  {
    // Setting the flag under the mutex keeps the watcher from testing it, missing the notification
    // and sleeping on for a whole poll.
    const std::lock_guard<std::mutex> lock(watchMutex_);
    stopping_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  // Long polls return at once, so that the server's threads end.
  refinement_.stop();
  http_.stop();
}

int LiveServer::State::listen(const std::string& address, int port) {
  // Port 0 asks the system for a free port and gets its number back. Both branches end in one
  // convention, a port or -1.
  const int bound =
      port == 0 ? http_.bind_to_any_port(address) : (http_.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
  }
  address_ = address;
  port_ = bound;
  // Browsers do not keep cookies apart by port, so the port is in the name; two servers on one
  // host then do not overwrite each other's token.
  cookieName_ = "nq_token_" + std::to_string(port_);
  return port_;
}

// Works on a copy of the setup, with the document's own material in it. It throws when the
// document does not fit the library, and callers bind before they replace anything, so the shaders
// in use stay.
std::shared_ptr<const BoundShaders> LiveServer::State::bind(
    const Document& document, std::shared_ptr<const ShaderLibrary> library) const {
  ShadingSetup setup = options_.shading;
  setup.sceneFile = kDocumentName;
  setup.material = document.material;
  return std::make_shared<const BoundShaders>(document.scene, std::move(library), setup);
}

// Only a constant color is built anew; the sky and the image are made once and shared between
// revisions.
std::shared_ptr<const Environment> LiveServer::State::environmentFor(const LiveStage& stage) const {
  if (stage.environment == "exr") return image_;
  if (stage.environment == "constant") return constantEnvironment(stage.environmentColor);
  return sky_;
}

std::pair<std::shared_ptr<const BoundShaders>, std::shared_ptr<const Environment>>
LiveServer::State::currentShading() {
  // The lock covers just the copying of two pointers, so a slow swatch or ramp holds up neither
  // edits nor the watcher.
  const std::lock_guard<std::mutex> lock(documentMutex_);
  return {shaders_, environment_};
}

// Gathers a snapshot of the current revision, so the refinement does not read the document itself.
// Callers raise revision_ first, except for the initial revision 0.
void LiveServer::State::startRendering() {
  RenderJob job;
  job.revision = revision_;
  job.shaders = shaders_;
  job.environment = environment_;
  const LiveStage& stage = document_.stage;
  // The page knows the mesh only by the word "mesh"; the renderer gets what the command line
  // named.
  job.stage.object = stage.object == "mesh" ? options_.stage.object : stage.object;
  job.stage.ground = stage.ground;
  job.stage.secondSphere = stage.secondSphere;
  job.object = object_ ? &*object_ : nullptr;
  job.camera = options_.camera;
  // Starts from the command line's settings and replaces the three that the page can edit, so the
  // others carry through.
  job.settings = options_.render;
  job.settings.width = stage.width;
  job.settings.height = stage.height;
  job.settings.samplesPerPixel = stage.samplesPerPixel;
  job.depth = stage.depth;
  job.sampleFalloff = options_.sampleFalloff;
  refinement_.start(std::move(job));
}

void LiveServer::State::watchLibrary() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  // wait_for() gives the flag's value: false after a quiet poll, which runs the body, and true
  // once stopping, which ends the loop.
  while (!watchWake_.wait_for(lock, kLibraryPoll, [this] { return stopping_; })) {
    // Released while a build is loaded and bound, so that stop() can set the flag meanwhile; it
    // then waits in join() for this round to end.
    lock.unlock();
    if (const std::optional<LibraryBuild> build = library_.changedBuild()) {
      // Taken only after the slow load, so requests wait for the binding and the restart but not
      // for the library.
      const std::lock_guard<std::mutex> document(documentMutex_);
      try {
        // Bound before it is adopted: if the document does not fit the new build, the assignment
        // does not happen and the old shaders, library and revision stay.
        shaders_ = bind(document_, build->library);
        library_.adopt(*build);
        ++revision_;
        startRendering();
      } catch (const std::exception& e) {
        library_.refuse(*build, e.what());
      }
    }
    lock.lock();
  }
}

bool LiveServer::State::presentsToken(const Request& req) const {
  // The address printed at the start carries the token as a parameter, later requests of the page
  // can rely on the cookie, and the header suits other clients. An absent one reads as an empty
  // string and fails on its length.
  return sameToken(req.get_param_value("token"), token_) ||
         sameToken(req.get_header_value("X-NQ-Token"), token_) ||
         sameToken(cookieValue(req.get_header_value("Cookie"), cookieName_), token_);
}

// Against DNS rebinding: a page of another site that has its name point
// here still names its own host.
bool LiveServer::State::expectedHost(const Request& req) const {
  // The match is exact, port included: on port 8080 "localhost:8080" passes and "localhost" alone
  // does not. An address other than the loopback passes only if it is the one given to listen().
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
  http_.set_payload_max_length(kLargestBody);
  // Runs ahead of every route, so a route added later is covered without doing anything itself.
  // Returning Handled ends the request here.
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
    // A body means that a handler has already written its own error, which must not be replaced.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      sendError(res, 400, "the body is larger than 1 MiB");
    } else if (res.status == 404) {
      sendError(res, 404, "no such path");
    } else {
      sendError(res, res.status, "HTTP status " + std::to_string(res.status));
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  // httplib tries patterns in the order they were added, and the last one, /(.*), matches these
  // paths too; a new GET route belongs before it.
  http_.Get("/api/info", guarded([this](const Request&, Response& res) { getInfo(res); }));
  http_.Get("/api/document", guarded([this](const Request&, Response& res) { getDocument(res); }));
  http_.Put("/api/document",
            guarded([this](const Request& req, Response& res) { putDocument(req, res); }));
  http_.Get("/api/render",
            guarded([this](const Request& req, Response& res) { getRender(req, res); }));
  http_.Get("/api/swatch", guarded([this](const Request&, Response& res) { getSwatch(res); }));
  http_.Get("/api/ramp", guarded([this](const Request& req, Response& res) { getRamp(req, res); }));
  http_.Post("/api/parse",
             guarded([this](const Request& req, Response& res) { postParse(req, res); }));
  http_.Get("/api/status", guarded([this](const Request&, Response& res) { getStatus(res); }));
  // The page's files, by their names alone: no request reaches any other file.
  http_.Get("/(.*)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str().empty() ? "index.html" : req.matches[1].str();
    for (const WebFile& file : webFiles()) {
      if (file.name != name) continue;
      // The first visit brings the token in its address and leaves with it in a cookie, which the
      // requests for scripts and styles then send. HttpOnly hides it from scripts, and
      // SameSite=Strict keeps the browser from sending it with requests that other sites start.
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

// Needs no lock, since it reads only what the constructor fixed. The limits come from the
// constants the checks use, so the page's bounds follow when those change.
void LiveServer::State::getInfo(Response& res) const {
  json helpers = json::array();
  for (const decl::Declaration& declaration : declarations_.declarations) {
    if (isHelperName(declaration.name)) helpers.push_back(declaration.name);
  }
  json objects = {"sphere", "torus"};
  if (choices_.mesh) objects.push_back("mesh");
  json environments = {"sky", "constant"};
  if (choices_.exr) environments.push_back("exr");
  sendJson(res, 200,
           {{"declarations", declarationsJson(declarations_)},
            {"helpers", helpers},
            {"objects", objects},
            {"environments", environments},
            {"limits",
             {{"width", {1, kLargestSide}},
              {"height", {1, kLargestSide}},
              {"samplesPerPixel", {1, kMostSamplesPerPixel}},
              {"depth", {0, kDeepest}},
              {"raysPerPixel", kMostRaysPerPixel},
              {"rampWidth", {1, kLargestSide}},
              {"bodyBytes", kLargestBody}}},
            {"interpolations", kInterpolations}});
}

void LiveServer::State::getDocument(Response& res) {
  // Held until the answer is built, so that the JSON, the text and the revision all describe the
  // same state.
  const std::lock_guard<std::mutex> lock(documentMutex_);
  json body = documentJson(document_);
  body["text"] = instanceText(document_.scene, document_.material, includeName_);
  body["revision"] = revision_;
  sendJson(res, 200, body);
}

// All that can refuse the edit happens on a copy: the fields, the binding and the cost. Only then
// does the copy replace the document, so a refused request leaves the picture and the revision as
// they were.
void LiveServer::State::putDocument(const Request& req, Response& res) {
  // Parsed before the lock is taken, so that a large or malformed body does not hold up others.
  const json body = json::parse(req.body);
  const std::lock_guard<std::mutex> lock(documentMutex_);
  Document edited = document_;
  applyDocumentJson(body, choices_, kRampReflectionName, edited);
  std::shared_ptr<const BoundShaders> shaders = bind(edited, library_.current());
  const double rays = raysPerPixelBound(shaders->material(), edited.stage.samplesPerPixel,
                                        edited.stage.depth, options_.sampleFalloff);
  // Written as a negated comparison so that a NaN, for which every comparison is false, is refused
  // as well.
  if (!(rays <= kMostRaysPerPixel)) {
    char message[200];
    std::snprintf(message, sizeof(message),
                  "a pixel may cost up to %.3g eye and reflection rays, more than %.0e: lower "
                  "samples, samplesPerPixel or depth",
                  rays, kMostRaysPerPixel);
    throw RequestError(message);
  }
  document_ = std::move(edited);
  shaders_ = std::move(shaders);
  environment_ = environmentFor(document_.stage);
  // Raised before the refinement starts, so its passes carry the same number as the answer below.
  ++revision_;
  startRendering();
  sendJson(res, 200,
           {{"revision", revision_},
            {"text", instanceText(document_.scene, document_.material, includeName_)}});
}

void LiveServer::State::getRender(const Request& req, Response& res) {
  // Without "after" the client has seen nothing yet, which is written as pass 0 of revision 0.
  const auto [revision, pass] = req.has_param("after") ? passNamed(req.get_param_value("after"))
                                                       : std::pair<std::uint64_t, int>{0, 0};
  const std::optional<RefinedPass> latest = refinement_.passAfter(revision, pass, kLongestWait);
  // No pass came within the wait: 204 has no body, and the client may ask again with the same
  // "after".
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

void LiveServer::State::getSwatch(Response& res) {
  // Rendered on the request's own thread from these two pointers, whatever revision follows
  // meanwhile.
  const auto [shaders, environment] = currentShading();
  sendPng(res, renderSwatch(shaders->material(), *environment, kSwatchWidth, kSwatchBandHeight));
}

void LiveServer::State::getRamp(const Request& req, Response& res) {
  const int width = integerParameter(req, "width", kDefaultRampWidth, 1, kLargestSide);
  const std::string format = req.has_param("format") ? req.get_param_value("format") : "png";
  if (format != "png" && format != "json")
    throw RequestError("format must be png or json", "format");
  const auto [shaders, environment] = currentShading();
  const Image ramp = renderRamp(shaders->material(), *environment, width);
  if (format == "png") {
    sendPng(res, ramp);
    return;
  }
  // One [r, g, b] for each pixel of the ramp, from left to right in a single row; alpha is left
  // out.
  json colors = json::array();
  for (const Rgba& c : ramp.pixels)
    colors.push_back({jsonNumber(c.r), jsonNumber(c.g), jsonNumber(c.b)});
  sendJson(res, 200, {{"colors", colors}});
}

// Reads a text and answers with its scene, but changes nothing: the document follows only when the
// page sends the result back in a PUT.
void LiveServer::State::postParse(const Request& req, Response& res) const {
  // The shader's declaration is the one include a text may name: nothing in
  // a request reads a file of the server's.
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{includeName_, shippedDeclaration_}});
  decl::Result<decl::Scene> read = decl::parseText(req.body, "text", resolver, declarations_);
  std::optional<decl::Error> fault;
  if (!read) {
    fault = read.error();
  } else {
    fault = decl::checkAttachments(read.value());
  }
  if (fault) {
    // A fault in the text itself reads "3:14: ...". One inside the included declaration keeps its
    // file's name, since its line and column mean nothing in the text.
    const decl::Position& at = fault->position();
    const std::string where = at.file == "text"
                                  ? std::to_string(at.line) + ":" + std::to_string(at.column)
                                  : decl::toString(at);
    sendJson(
        res, 400,
        {{"error", where + ": " + fault->message()}, {"line", at.line}, {"column", at.column}});
    return;
  }
  const decl::Scene& scene = read.value();
  ShadingSetup setup = options_.shading;
  setup.sceneFile = "text";
  // The material named on the command line need not exist in this text, so the choice is made from
  // the text alone.
  setup.material.clear();
  const std::string material = chosenMaterial(scene, setup).name;
  sendJson(res, 200,
           {{"scene", sceneJson(scene, material)},
            {"text", instanceText(scene, material, includeName_)}});
}

// Revision and pass come from the refinement, not from the document, and describe what is being
// rendered. The error fields are null, not empty strings, when there is nothing to report.
void LiveServer::State::getStatus(Response& res) {
  const LibraryStatus library = library_.status();
  const RefinementStatus refinement = refinement_.status();
  const RefinedPass& latest = refinement.latest;
  sendJson(
      res, 200,
      {{"library",
        {{"path", library.path}, {"modified", library.modified}, {"version", library.version}}},
       {"reloadError", library.reloadError.empty() ? json() : json(library.reloadError)},
       {"renderError", refinement.error.empty() ? json() : json(refinement.error)},
       {"revision", refinement.revision},
       {"pass", latest.pass},
       {"samples", latest.samples},
       {"target", latest.target},
       {"mraysPerSecond", latest.megaRaysPerSecond},
       {"done", latest.pass > 0 && latest.samples == latest.target}});
}

LiveServer::LiveServer(const Options& options) : state_(std::make_unique<State>(options)) {}
LiveServer::~LiveServer() = default;
int LiveServer::listen(const std::string& address, int port) {
  return state_->listen(address, port);
}
void LiveServer::serve() { state_->serve(); }
void LiveServer::stop() { state_->stop(); }
std::string LiveServer::url() const { return state_->url(); }
const std::string& LiveServer::token() const { return state_->token(); }

// Returns 0 after a stop by signal and 1 when serving ended by itself.
int runLiveServer(const Options& options) {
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

  LiveServer server(options);
  const std::string address = options.bind.empty() ? "127.0.0.1" : options.bind;
  const int port = server.listen(address, options.port);
  if (!options.bind.empty()) {
    std::fprintf(stderr,
                 "nqpreview: warning: listening on %s port %d: anyone who can reach that port and "
                 "knows the token can use this server\n",
                 address.c_str(), port);
  }
  // std::endl flushes, so a program reading this through a pipe has the address before serve()
  // blocks.
  std::cout << server.url() << std::endl;
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Set before stop(), so when serve() returns because of the signal, the flag is already true.
    signalled = true;
    server.stop();
  });
  server.serve();
  // Read before the kill() below, whose signal would make the waiter set the flag as well and turn
  // a failure into a 0.
  const bool stoppedBySignal = signalled;
  // Listening failed: the waiter still waits, for a signal to the process.
  if (!stoppedBySignal) kill(getpid(), SIGTERM);
  // The waiter refers to the server and the flag on this stack, so it must end before they go.
  waiter.join();
  return stoppedBySignal ? 0 : 1;
}

}  // namespace nqp::live
