// What the live server's tests share: the server in this process on a free
// port of 127.0.0.1, called with httplib's client.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "preview/live/liveServer.h"

namespace nqp::testing {

// In order, as the server writes and reads its JSON.
using json = nlohmann::ordered_json;

// A session of the scene, with the test's library, helpers and
// declarations, and a small picture so that a refinement is quick.
live::SessionSetup liveSetup(const std::string& sceneFile);

class RunningServer {
 public:
  explicit RunningServer(const live::SessionSetup& options);
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return server_.token(); }
  // A client that presents the token in its header.
  httplib::Client& client() { return client_; }

  json getJson(const std::string& path);
  // The answer's status and its JSON body (null when the body is empty).
  std::pair<int, json> put(const std::string& path, const json& body);
  // The PNG of the pass at the full sample count of the current revision.
  std::string finalPass();

 private:
  live::LiveServer server_;
  int port_;
  std::thread serving_;
  httplib::Client client_;
};

std::string fileBytes(const std::string& path);

// The 8-bit RGBA pixels of a PNG, after its width and height; empty when it
// does not decode.
std::vector<unsigned char> pngPixels(const std::string& png);

}  // namespace nqp::testing
