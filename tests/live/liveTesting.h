// What the live server's tests share: the server in this process on a free
// port of 127.0.0.1, called with a small synchronous client.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

// Puts the file in the library's place at once, as a build's final rename
// does, with a file time of its own, a second later than the one before.
void replaceLibrary(const std::filesystem::path& library, const std::string& bytes);

// The session of the default scene, rendered with a copy of the built
// library (and its declaration) in the folder, which it looks at every few
// milliseconds rather than every 250.
live::SessionSetup setupWithLibraryIn(const std::filesystem::path& folder);

// The system's temporary folder, moved into a folder of the test's own for
// as long as this lives, so that a test sees whether anything is left there.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::filesystem::path& folder);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::filesystem::path path_;
  std::optional<std::string> earlier_;
};

// nqpreview --serve run as a command, with the test's environment: its
// first line (the page's address) read, a client that presents the
// address's token, and its end at a signal.
class ServedCommand {
 public:
  explicit ServedCommand(const std::vector<std::string>& arguments);
  // Kills it, if it still runs.
  ~ServedCommand();
  ServedCommand(const ServedCommand&) = delete;
  ServedCommand& operator=(const ServedCommand&) = delete;

  pid_t pid() const { return pid_; }
  // The first line it printed, without its line end.
  const std::string& address() const { return address_; }
  // Null when the first line is no address with a token.
  HttpClient* client() { return client_.get(); }

  struct Ended {
    int exitCode = -1;    // 128 + the signal, for one that ended it
    std::string printed;  // on stdout, after the first line
    std::string errors;   // on stderr
  };
  // Sends the signal and waits for the end.
  Ended stop(int signal);

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  int errors_ = -1;
  bool ended_ = false;
  std::string address_;
  std::unique_ptr<HttpClient> client_;
};

// The processes whose parent is `parent`, by number.
std::vector<pid_t> childrenOf(pid_t parent);

}  // namespace nqp::testing
