// The live server under load, on loopback, bounded in time and count: 50
// long polls, 50 WebSockets, 10 clients editing as fast as they can, 64
// slow clients trickling header lines and 300 idle connections, for about
// 30 seconds, while a status request is made every 100 ms. Checks that each
// status is answered within 1 s, that every edit is answered, and that the
// process's open files and memory come back to where they were once the
// clients have gone; prints the status latencies and the figures.
//
//   nq_live_load [SECONDS]    30 by default
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"
#include "preview/serve/liveServer.h"
#include "tests/support/httpClient.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using nqp::testing::HttpClient;
using nqp::testing::Result;

constexpr int kPolls = 50;
constexpr int kSockets = 50;
constexpr int kEditors = 10;
constexpr int kSlow = 64;
constexpr int kIdle = 300;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);
constexpr double kLongestStatusMs = 1000.0;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// What the session's record of rays holds, as its status tells.
long recordKiB(HttpClient& status) {
  const Result answer = status.get("/api/status");
  if (!answer || answer->status != 200) throw std::runtime_error("the server does not answer");
  return nlohmann::json::parse(answer->body)["record"]["bytes"].get<long>() / 1024;
}

long openFiles() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the iterator's own
}

// A loopback TCP connection with a receive timeout, or -1.
int connectTo(int port, int timeoutSeconds) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval timeout{timeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

struct Counts {
  std::atomic<long> pollsAnswered{0};
  std::atomic<long> pollFaults{0};
  std::atomic<long> passesPushed{0};
  std::atomic<long> socketsOpened{0};
  std::atomic<long> editsSent{0};
  std::atomic<long> editsAnswered{0};
  std::atomic<long> slowClosed{0};
  std::atomic<long> idleClosed{0};
};

struct Load {
  Load(int served, std::string secret) : port(served), token(std::move(secret)) {}
  int port;
  std::string token;
  std::atomic<bool> editing{true};
  std::atomic<bool> stopping{false};
  Counts counts;
  // The sockets' connections, shut at the end to end their blocking reads.
  std::mutex socketsMutex;
  std::vector<int> sockets;

  void stop() {
    const std::lock_guard<std::mutex> lock(socketsMutex);
    stopping = true;
    for (const int fd : sockets) shutdown(fd, SHUT_RDWR);
  }
};

void longPoll(Load& load) {
  HttpClient client("127.0.0.1", load.port);
  client.setDefaultHeaders({{"X-NQ-Token", load.token}});
  client.setReadTimeout(std::chrono::seconds(20));
  std::string after = "0.0";
  while (!load.stopping) {
    const Result answer = client.get("/api/render?after=" + after);
    if (!answer || (answer->status != 200 && answer->status != 204)) {
      ++load.counts.pollFaults;
      continue;
    }
    ++load.counts.pollsAnswered;
    if (answer->status == 200) {
      after = answer->header("X-NQ-Revision") + "." + answer->header("X-NQ-Pass");
    }
  }
}

void followSocket(Load& load) {
  while (!load.stopping) {
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> socket(io);
    int fd = -1;
    try {
      socket.next_layer().connect(
          {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(load.port)});
      {
        const std::lock_guard<std::mutex> lock(load.socketsMutex);
        if (load.stopping) return;
        fd = socket.next_layer().native_handle();
        load.sockets.push_back(fd);
      }
      socket.handshake("127.0.0.1:" + std::to_string(load.port), "/api/socket?token=" + load.token);
      ++load.counts.socketsOpened;
      for (;;) {
        beast::flat_buffer buffer;
        socket.read(buffer);
        ++load.counts.passesPushed;
      }
    } catch (const std::exception&) {
      // Closed (by the server's idle timeout, or at the end): open it again.
    }
    const std::lock_guard<std::mutex> lock(load.socketsMutex);
    load.sockets.erase(std::remove(load.sockets.begin(), load.sockets.end(), fd),
                       load.sockets.end());
  }
}

void edit(Load& load, int editor) {
  HttpClient client("127.0.0.1", load.port);
  client.setDefaultHeaders({{"X-NQ-Token", load.token}});
  for (int i = 0; load.editing; ++i) {
    const double roughness = 0.01 * ((editor * 7 + i) % 90);
    const std::string body = R"({"scene": {"instances": [{"name": "default", )"
                             R"("shader": "nq_rampReflection", "arguments": {"roughness": )" +
                             std::to_string(roughness) + "}}]}}";
    ++load.counts.editsSent;
    const Result answer = client.put("/api/document", body, "application/json");
    if (answer && answer->status == 200) ++load.counts.editsAnswered;
  }
}

// A header line a second, never the end of the header: the server closes
// the connection at its request deadline, and the client comes again.
void trickle(Load& load) {
  while (!load.stopping) {
    const int fd = connectTo(load.port, 1);
    if (fd < 0) continue;
    bool open =
        sendAll(fd, "GET /api/status?token=" + load.token +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(load.port) + "\r\n");
    for (int line = 0; open && !load.stopping; ++line) {
      char answer[4096];
      const ssize_t got = recv(fd, answer, sizeof(answer), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      open = sendAll(fd, "X-Slow-" + std::to_string(line) + ": a\r\n");
    }
    if (!load.stopping) ++load.counts.slowClosed;
    close(fd);
  }
}

// Connected and silent; closed by the server (its idle timeout, or to make
// room for a new connection), it connects again a little later.
void idle(Load& load) {
  for (bool first = true; !load.stopping; first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = connectTo(load.port, 1);
    if (fd < 0) continue;
    while (!load.stopping) {
      char answer[256];
      const ssize_t got = recv(fd, answer, sizeof(answer), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (!load.stopping) ++load.counts.idleClosed;
    close(fd);
  }
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[at];
}

// Waits up to `patience` for `done`, checking every 100 ms.
bool eventually(const std::function<bool()>& done, std::chrono::seconds patience) {
  const Clock::time_point end = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) try {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  // Each of the clients' hundreds of threads would otherwise get an
  // allocator arena of its own, whose pages the process keeps: the figures
  // are to show the server's memory, not the harness's arenas.
  mallopt(M_ARENA_MAX, 2);
  // Room for every client's connection and the server's side of it.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  nqp::live::SessionSetup setup;
  setup.shading.sceneFile = NQ_EXAMPLES_DIR "/default.mi";
  setup.shading.library = NQ_SHADER_PATH;
  setup.shading.probeProgram = NQ_NQPREVIEW;
  setup.shading.helpersFile = NQ_HELPERS_FILE;
  setup.shading.includeDirectories = {NQ_SHADER_DIR};
  setup.stage.render.width = 320;
  setup.stage.render.height = 240;
  // Two rendering threads: the load is the server's, and the run costs the
  // same time of the machine's however many cores it has.
  setup.stage.render.threads = 2;
  nqp::serve::LiveServer server(setup);
  Load load(server.start("127.0.0.1", 0), server.token());
  HttpClient status("127.0.0.1", load.port);
  status.setDefaultHeaders({{"X-NQ-Token", load.token}});
  status.setReadTimeout(std::chrono::seconds(5));
  if (!status.get("/api/status")) throw std::runtime_error("the server does not answer");

  malloc_trim(0);
  const long filesBefore = openFiles();
  const long memoryBefore = residentKiB();
  const long recordBefore = recordKiB(status);

  std::vector<std::thread> clients;
  clients.reserve(kIdle + kSlow + kPolls + kSockets + kEditors);
  for (int i = 0; i < kIdle; ++i) clients.emplace_back(idle, std::ref(load));
  for (int i = 0; i < kSlow; ++i) clients.emplace_back(trickle, std::ref(load));
  for (int i = 0; i < kPolls; ++i) clients.emplace_back(longPoll, std::ref(load));
  for (int i = 0; i < kSockets; ++i) clients.emplace_back(followSocket, std::ref(load));
  for (int i = 0; i < kEditors; ++i) clients.emplace_back(edit, std::ref(load), i);

  std::vector<double> latencies;
  long unanswered = 0;
  long connectionsMost = 0;
  long memoryMost = memoryBefore;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const Clock::time_point asked = Clock::now();
    const Result answer = status.get("/api/status");
    if (answer && answer->status == 200) {
      latencies.push_back(millisecondsSince(asked));
    } else {
      ++unanswered;
    }
    connectionsMost = std::max(connectionsMost, static_cast<long>(server.connections()));
    memoryMost = std::max(memoryMost, residentKiB());
    std::this_thread::sleep_until(asked + kStatusEvery);
  }
  // The last edit's passes still reach the sockets and polls: edits made
  // as fast as they are answered may supersede every pass before it ends.
  load.editing = false;
  const long pushed = load.counts.passesPushed;
  const bool passesCame =
      eventually([&] { return load.counts.passesPushed > pushed; }, std::chrono::seconds(20));
  load.stop();
  for (std::thread& client : clients) client.join();

  // The server lets go of what the clients left: closed connections and
  // answers written.
  const bool closed =
      eventually([&] { return server.connections() == 0; }, std::chrono::seconds(30));
  const bool filesBack =
      eventually([&] { return openFiles() <= filesBefore; }, std::chrono::seconds(30));
  malloc_trim(0);
  const long filesAfter = openFiles();
  const long memoryAfter = residentKiB();
  const long recordAfter = recordKiB(status);
  // Within 64 MiB: the allocator keeps some of what it was given. The
  // record of the last render's rays is kept by design, whatever it held
  // when the load began.
  const bool memoryBack = memoryAfter - recordAfter <= memoryBefore - recordBefore + 64L * 1024;

  const Counts& c = load.counts;
  const double slowest =
      latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
  std::printf(
      "nq_live_load: %d s on 127.0.0.1; %d long polls, %d WebSockets, %d editors, %d slow, "
      "%d idle clients\n",
      seconds, kPolls, kSockets, kEditors, kSlow, kIdle);
  std::printf("status: %zu answered, %ld not; ms p50 %.1f, p90 %.1f, p99 %.1f, max %.1f\n",
              latencies.size(), unanswered, percentile(latencies, 0.5), percentile(latencies, 0.9),
              percentile(latencies, 0.99), slowest);
  std::printf(
      "edits: %ld sent, %ld answered 200; polls answered %ld (faults %ld); sockets "
      "opened %ld, passes pushed %ld\n",
      c.editsSent.load(), c.editsAnswered.load(), c.pollsAnswered.load(), c.pollFaults.load(),
      c.socketsOpened.load(), c.passesPushed.load());
  std::printf("closed by the server: slow %ld, idle %ld; most open connections %ld\n",
              c.slowClosed.load(), c.idleClosed.load(), connectionsMost);
  std::printf(
      "memory (RSS): before %.1f MiB, most %.1f MiB, after %.1f MiB (the record of rays "
      "%.1f MiB before, %.1f MiB after); open files: before %ld, after %ld\n",
      static_cast<double>(memoryBefore) / 1024.0, static_cast<double>(memoryMost) / 1024.0,
      static_cast<double>(memoryAfter) / 1024.0, static_cast<double>(recordBefore) / 1024.0,
      static_cast<double>(recordAfter) / 1024.0, filesBefore, filesAfter);

  bool passed = true;
  const auto check = [&passed](bool held, const char* what) {
    if (!held) {
      std::printf("FAILED: %s\n", what);
      passed = false;
    }
  };
  check(unanswered == 0, "every status request is answered");
  check(slowest < kLongestStatusMs, "every status request is answered within 1 s");
  check(c.editsAnswered == c.editsSent && c.editsSent > 0, "every edit is answered");
  check(passesCame && c.pollsAnswered > 0, "passes reach the polls and the sockets");
  check(closed, "every connection is closed after the clients have gone");
  check(filesBack, "open files come back to where they were");
  check(memoryBack, "memory, less the record of rays, comes back to within 64 MiB of where it was");
  server.stop();
  return passed ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "nq_live_load: %s\n", e.what());
  return 1;
}
