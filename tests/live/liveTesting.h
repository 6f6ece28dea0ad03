// What the live server's tests share: the server in this process on a free
// port of 127.0.0.1, called with a small synchronous client.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "preview/serve/liveServer.h"
#include "tests/support/httpClient.h"

namespace nqp::testing {

// In order, as the server writes and reads its JSON.
using json = nlohmann::ordered_json;

// A session of the scene, with the test's library, helpers and
// declarations, and a small picture so that a refinement is quick.
live::SessionSetup liveSetup(const std::string& sceneFile);

class RunningServer {
 public:
  explicit RunningServer(const live::SessionSetup& options, server::ServerLimits limits = {},
                         const serve::Keeping& keeping = {});
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return server_.token(); }
  std::size_t connections() const { return server_.connections(); }
  const std::vector<std::string>& sessionNotes() const { return server_.sessionNotes(); }
  // A client that presents the token in its header.
  HttpClient& client() { return client_; }

  json getJson(const std::string& path);
  // The answer's status and its JSON body (null when the body is empty).
  std::pair<int, json> put(const std::string& path, const json& body);
  // The PNG of the pass at the full sample count of the current revision.
  std::string finalPass();

 private:
  serve::LiveServer server_;
  int port_;
  HttpClient client_;
};

// The 8-bit RGBA pixels of a PNG, after its width and height; empty when it
// does not decode.
std::vector<unsigned char> pngPixels(const std::string& png);

}  // namespace nqp::testing
