/*
 * Builds the table that maps each method and path to a lambda over the session, the publisher or
 * the sockets. Plain reads are answered within the handler; edits and images give the session a
 * callback made by answering(), which completes the responder later; a render poll is left with
 * the publisher under a timer. Faults travel as exceptions until liveError() turns them into
 * statuses. The lambdas hold references, so the session, publisher and sockets must outlive the
 * router.
 */
#include "preview/serve/liveRoutes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "decl/error.h"
#include "preview/base/limits.h"
#include "preview/io/image.h"
#include "preview/live/requestError.h"
#include "preview/serve/facingAnswer.h"
#include "preview/serve/webFiles.h"
#include "preview/server/httpError.h"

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

// Gives the fallback only when the parameter is absent. A text that is present but empty is a
// fault, since std::stol throws on it.
int integerParameter(const Request& request, const char* name, int fallback, int least, int most) {
  const std::string* text = request.parameter(name);
  if (text == nullptr) return fallback;
  // std::stol throws a std::logic_error both for text without a number and for one too large for
  // long, so both end in the RequestError below.
  try {
    std::size_t used = 0;
    const long value = std::stol(*text, &used);
    // std::stol stops at the first character it cannot use: "12px" gives 12 with 2 of 4 characters
    // used, and is refused. The range is checked while the value is still a long, so that
    // narrowing to int loses nothing.
    if (used == text->size() && value >= least && value <= most) return static_cast<int>(value);
  } catch (const std::logic_error&) {
  }
  throw live::RequestError(std::string(name) + " must be a whole number from " +
                               std::to_string(least) + " to " + std::to_string(most),
                           name);
}

// "REVISION.PASS", both whole numbers.
std::pair<std::uint64_t, int> passNamed(const std::string& text) {
  // Splits at the first dot: "12.3" is revision 12, pass 3, while "12.3.4" leaves "3.4" as the
  // pass, which is refused because a dot is not a digit.
  const std::size_t dot = text.find('.');
  const auto digits = [](const std::string& part) {
    // Eighteen digits always fit 64 bits, so std::stoull cannot overflow; the pass is held to nine
    // below, at most 999999999, which fits a 32-bit int. Signs and spaces, which the conversions
    // would accept, are refused here.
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

void answerRender(PassPublisher& passes, const Request& request, const Responder& responder) {
  // A client that has no pass yet leaves this out and asks from 0.0. A malformed value throws
  // before the poll is set waiting.
  const std::string* after = request.parameter("after");
  const auto [revision, pass] =
      after != nullptr ? passNamed(*after) : std::pair<std::uint64_t, int>{0, 0};
  // The transport's timer, not a thread, waits out the poll.
  responder.answerAfter(kLongestWait, Response{204, "", "", {}});
  passes.answerAfter(revision, pass, responder);
}

// The width and format a ramp request asks for; RequestError otherwise.
std::pair<int, bool> rampAsked(const Request& request) {
  const int width = integerParameter(request, "width", kDefaultRampWidth, 1, kLargestPageSide);
  const std::string* format = request.parameter("format");
  const std::string named = format != nullptr ? *format : "png";
  if (named != "png" && named != "json") {
    throw live::RequestError("format must be png or json", "format");
  }
  return {width, named == "png"};
}

Response rampResponse(const Image& ramp, bool png) {
  if (png) return pngResponse(ramp);
  // One array of red, green and blue for each pixel, in the image's own order.
  Json colors = Json::array();
  for (const Rgba& c : ramp.pixels) {
    colors.push_back({live::jsonNumber(c.r), live::jsonNumber(c.g), live::jsonNumber(c.b)});
  }
  return server::jsonResponse(200, {{"colors", colors}});
}

// Answers the responder with what `make` makes of the session's answer, or
// with the fault it answered; on the session's thread, not a server's.
template <typename T, typename Make>
live::Answer<T> answering(const Responder& responder, Make make) {
  // The callback may run after the handler has returned, so it holds its own copies of responder
  // and make. With a fault set, value is not looked at.
  return [responder, make](const std::exception_ptr& fault, T value) {
    if (fault) {
      responder.fail(fault);
      return;
    }
    responder.answerWith([&] { return make(value); });
  };
}

// The page's files, by their names alone: no request reaches any other file.
Response pageFile(const LiveSite& site, const Request& request) {
  // The slash alone stands for index.html; any other path just loses its leading slash, so "/a.js"
  // looks for a file listed as "a.js".
  const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
  for (const WebFile& file : webFiles()) {
    if (file.name != name) continue;
    Response response{200, contentType(name), std::string(file.bytes), {}};
    // The page's first visit leaves the token in a cookie for the rest.
    if (name == "index.html" && request.parameter("token") != nullptr) {
      // Browsers do not keep cookies apart by port, so the port is part of the name: two servers
      // on one host would otherwise overwrite each other's token. HttpOnly keeps it from the
      // page's scripts.
      response.fields.emplace_back("Set-Cookie", "nq_token_" + std::to_string(site.port) + "=" +
                                                     site.token +
                                                     "; HttpOnly; SameSite=Strict; Path=/");
    }
    return response;
  }
  throw server::HttpError(404, "no such path");
}

Response json(const Json& body) { return server::jsonResponse(200, body); }

}  // namespace

// The one place where the session's faults become statuses.
Response liveError(std::exception_ptr error) {
  try {
    // Rethrowing recovers the type of the stored exception. The handlers are tried in order, so
    // the particular types must stay above std::runtime_error, which would catch any of them
    // derived from it and lose its status or fields.
    std::rethrow_exception(std::move(error));
  } catch (const server::HttpError&) {
    return server::translatedError(std::current_exception());
  } catch (const live::Unavailable& e) {
    return server::errorResponse(503, e.what());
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
    // The JSON library's exceptions do not derive from std::runtime_error, so without this handler
    // malformed input would fall through to the last one.
    return server::errorResponse(400, "malformed JSON: " + server::withoutCode(e.what()));
  } catch (const std::runtime_error& e) {
    return server::errorResponse(400, e.what());
  } catch (...) {
    return server::translatedError(std::current_exception());
  }
}

server::Router liveRoutes(const LiveSite& site) {
  // Bound to the objects themselves, so the lambdas below do not depend on site, which may be a
  // temporary of the caller's.
  live::Session& session = site.session;
  PassPublisher& passes = site.passes;
  PageSockets& sockets = site.sockets;
  server::Router router;
  router.route("GET", "/api/info", BodyKind::none,
               [&session](const Request&, const Responder& r) { r.answer(json(session.info())); });
  router.route(
      "GET", "/api/document", BodyKind::none,
      [&session](const Request&, const Responder& r) { r.answer(json(session.document())); });
  router.route("PUT", "/api/document", BodyKind::json,
               [&session, &sockets](const Request& request, const Responder& r) {
                 // The sockets are told inside the function given to answering(), so an edit that
                 // ends in a fault tells no page. The others hear of an accepted edit before its
                 // own answer is made.
                 session.edit(request.json, answering<Json>(r, [&sockets](const Json& answer) {
                                // Every open page follows the document: it fetches the
                                // revision told of unless it made that edit itself.
                                sockets.document(answer["revision"].get<std::uint64_t>());
                                return json(answer);
                              }));
               });
  router.route(
      "GET", "/api/render", BodyKind::none,
      [&passes](const Request& request, const Responder& r) { answerRender(passes, request, r); });
  router.route("GET", "/api/swatch", BodyKind::none,
               [&session](const Request&, const Responder& r) {
                 session.swatch(answering<Image>(r, pngResponse));
               });
  // One FacingAnswer is made with the route, since it must hold the encoded bytes from one request
  // to the next. The callbacks share it by pointer because its mutex makes it impossible to copy.
  router.route(
      "GET", "/api/facing", BodyKind::none,
      [&session, facing = std::make_shared<FacingAnswer>()](const Request&, const Responder& r) {
        session.facing(answering<std::shared_ptr<const FacingRatios>>(
            r, [facing](const std::shared_ptr<const FacingRatios>& ratios) {
              return (*facing)(ratios);
            }));
      });
  router.route("GET", "/api/ramp", BodyKind::none,
               [&session](const Request& request, const Responder& r) {
                 // Read before the session is asked, so a bad width or format costs no rendering.
                 const auto [width, png] = rampAsked(request);
                 // Written as png = png because a lambda cannot capture a structured binding by
                 // its bare name before C++20.
                 session.ramp(width, answering<Image>(r, [png = png](const Image& ramp) {
                                return rampResponse(ramp, png);
                              }));
               });
  router.route("POST", "/api/parse", BodyKind::text,
               [&session](const Request& request, const Responder& r) {
                 r.answer(json(session.readText(request.body)));
               });
  router.route(
      "GET", "/api/status", BodyKind::none,
      [&session](const Request&, const Responder& r) { r.answer(json(session.status())); });
  router.socket("/api/socket",
                [&session, &sockets](const Request&, const server::SocketWaker& waker) {
                  // A socket opened again may have missed edits.
                  return sockets.open(waker, session.document()["revision"].get<std::uint64_t>(),
                                      [&session] { session.handReleased(); });
                });
  // Takes the GETs that no route above matches. site is captured by copy, so its port and token
  // live as long as the router, while its references still lead to the same session.
  router.fallback("GET", [site](const Request& request, const Responder& r) {
    r.answer(pageFile(site, request));
  });
  return router;
}

}  // namespace nqp::serve
