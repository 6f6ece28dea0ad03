// The live server under load, on loopback, bounded in time and count, in
// phases of one kind of pressure each and one of all of them at once:
//
//   use         10 clients editing as fast as they are answered, 50 long
//               polls, 50 WebSockets, 300 idle connections
//   tricklers   1,000 connections without the token, each trickling a
//               header line a second and connecting again at once when
//               closed
//   sockets     256 WebSockets of the token's holder, each opened again a
//               second after it is closed, as the page does
//   long polls  300 long polls of the token's holder, each asked again at
//               once when answered
//   all         all of them
//
// Beside each phase, a status request every 100 ms on a connection of its
// own, and a page: one kept-alive connection that asks for the status and
// the document in turn, every 100 ms. The clients' threads run at a lower
// priority than the server's. Checks that every status request is answered
// (within 1 s under each kind of pressure alone), that the page's
// connection is never closed under it and its every request answered, that
// every edit is answered, that passes reach the polls and sockets once the
// edits stop, and that connections, open files and memory come back to
// where they were once the clients have gone; prints each phase's status
// latencies and counts.
//
//   nq_live_load [SECONDS]    the whole run, 30 by default, shared by the phases
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"
#include "preview/serve/liveServer.h"
#include "tests/support/builtShading.h"
#include "tests/support/httpClient.h"
#include "tests/support/webSocketClient.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using nqp::testing::HttpClient;
using nqp::testing::Result;

constexpr auto kStatusEvery = std::chrono::milliseconds(100);
constexpr double kLongestStatusMs = 1000.0;

struct Pressure {
  const char* name;
  int editors;
  int polls;
  int sockets;
  int idle;
  int tricklers;
  // Each status request answered within 1 s; else within the client's 5 s.
  bool timed;
  // The page's kept-alive connection is never closed under it: nothing but
  // the token's holder's own connections, more than the table holds, may
  // take its place (while idle, as a browser's would be opened again).
  bool keepsPage;
};

constexpr Pressure kPressures[] = {
    {"use", 10, 50, 50, 300, 0, true, true},
    {"tricklers", 0, 0, 0, 0, 1000, true, true},
    {"sockets", 0, 0, 256, 0, 0, true, true},
    {"long polls", 0, 300, 0, 0, 0, true, false},
    // Some 2,000 clients at once, which share the machine with the server.
    {"all", 10, 300, 256, 300, 1000, false, false},
};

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

// True while the server keeps the connection open: a read that times out.
bool stillOpen(int fd) {
  char answer[4096];
  const ssize_t got = recv(fd, answer, sizeof(answer), 0);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

struct Counts {
  std::atomic<long> pollsAnswered{0};
  std::atomic<long> pollsLetGo{0};
  std::atomic<long> pollsClosed{0};
  std::atomic<long> passesPushed{0};
  std::atomic<long> socketsOpened{0};
  std::atomic<long> editsSent{0};
  std::atomic<long> editsAnswered{0};
  std::atomic<long> trickled{0};
  std::atomic<long> idleClosed{0};
};

// One phase's clients: what they count, and their connections, shut at the
// end to end their blocking reads.
struct Load {
  Load(int served, std::string secret) : port(served), token(std::move(secret)) {}
  int port;
  std::string token;
  std::atomic<bool> editing{true};
  std::atomic<bool> stopping{false};
  Counts counts;
  std::mutex openMutex;
  std::set<int> open;

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // False once the load stops: the connection is not to be used.
  bool hold(int fd) {
    const std::lock_guard<std::mutex> lock(openMutex);
    if (stopping) return false;
    open.insert(fd);
    return true;
  }
  void letGo(int fd) {
    const std::lock_guard<std::mutex> lock(openMutex);
    open.erase(fd);
  }
  void stop() {
    const std::lock_guard<std::mutex> lock(openMutex);
    stopping = true;
    editing = false;
    for (const int fd : open) shutdown(fd, SHUT_RDWR);
  }
};

// A kept-alive connection of a client's, held by the load until it goes.
class KeptAlive {
 public:
  explicit KeptAlive(Load& load) : load_(load), stream_(io_) {
    beast::error_code error;
    stream_.socket().connect(
        {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(load.port)}, error);
    held_ = !error && load.hold(stream_.socket().native_handle());
  }
  ~KeptAlive() {
    if (held_) load_.letGo(stream_.socket().native_handle());
  }
  KeptAlive(const KeptAlive&) = delete;
  KeptAlive& operator=(const KeptAlive&) = delete;

  // The answer's status; 0 when the connection failed, was closed or
  // answered nothing within 20 s.
  unsigned ask(const std::string& target, http::response<http::string_body>* into = nullptr) {
    if (!held_) return 0;
    http::request<http::string_body> request(http::verb::get, target, 11);
    request.set(http::field::host, load_.host());
    request.set("X-NQ-Token", load_.token);
    http::response<http::string_body> response;
    beast::error_code error;
    // Asynchronous operations, as only they keep the stream's deadline.
    stream_.expires_after(std::chrono::seconds(20));
    http::async_write(stream_, request, [&](const beast::error_code& written, std::size_t) {
      error = written;
      if (written) return;
      http::async_read(stream_, buffer_, response,
                       [&](const beast::error_code& read, std::size_t) { error = read; });
    });
    io_.restart();
    io_.run();
    if (error) {
      held_ = false;
      load_.letGo(stream_.socket().native_handle());
      return 0;
    }
    const unsigned status = response.result_int();
    if (into != nullptr) *into = std::move(response);
    return status;
  }

 private:
  Load& load_;
  net::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool held_ = false;
};

// The page: a kept-alive connection, opened again (as a browser does) when
// the server has closed it while idle, and the request asked again on it.
class Page {
 public:
  explicit Page(Load& load) : load_(load), connection_(std::make_unique<KeptAlive>(load)) {}
  // The answer's status, 0 when none came on a connection opened again.
  unsigned ask(const std::string& target) {
    if (const unsigned status = connection_->ask(target)) return status;
    ++reopened_;
    connection_ = std::make_unique<KeptAlive>(load_);
    return connection_->ask(target);
  }
  long reopened() const { return reopened_; }

 private:
  Load& load_;
  std::unique_ptr<KeptAlive> connection_;
  long reopened_ = 0;
};

// Asked again at once when answered; let go (503, the connection closed)
// or closed, it connects again at once.
void longPoll(Load& load) {
  std::string after = "0.0";
  while (!load.stopping) {
    KeptAlive connection(load);
    for (;;) {
      http::response<http::string_body> answer;
      const unsigned status = connection.ask("/api/render?after=" + after, &answer);
      if (status == 200) {
        after = std::string(answer["X-NQ-Revision"]) + "." + std::string(answer["X-NQ-Pass"]);
      }
      if (status == 200 || status == 204) {
        ++load.counts.pollsAnswered;
        continue;
      }
      if (status == 503) {
        ++load.counts.pollsLetGo;
      } else if (!load.stopping) {
        ++load.counts.pollsClosed;
      }
      break;
    }
  }
}

// Opened again a second after it is closed, as the page does.
void followSocket(Load& load) {
  for (bool first = true; !load.stopping; first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::seconds(1));
    try {
      nqp::testing::WebSocketClient socket(load.port, load.token, "", std::chrono::seconds(20));
      const int fd = socket.descriptor();
      if (!socket.opened() || !load.hold(fd)) continue;
      ++load.counts.socketsOpened;
      try {
        for (;;) {
          socket.read();
          ++load.counts.passesPushed;
        }
      } catch (const std::exception&) {
        // Closed: by the server, or at the end.
      }
      load.letGo(fd);
    } catch (const std::exception&) {
      // Not opened.
    }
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

// Without the token, a header line a second and never the end of the
// header: the server closes it, and the client comes again at once.
void trickle(Load& load) {
  while (!load.stopping) {
    const int fd = connectTo(load.port, 1);
    if (fd < 0) continue;
    if (load.hold(fd)) {
      bool open = sendAll(fd, "GET / HTTP/1.1\r\nHost: " + load.host() + "\r\n");
      for (int line = 0; open && stillOpen(fd); ++line) {
        open = sendAll(fd, "X-Slow-" + std::to_string(line) + ": a\r\n");
      }
      if (!load.stopping) ++load.counts.trickled;
      load.letGo(fd);
    }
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
    if (load.hold(fd)) {
      while (stillOpen(fd)) {
      }
      if (!load.stopping) ++load.counts.idleClosed;
      load.letGo(fd);
    }
    close(fd);
  }
}

// Runs a client at a lower priority than the server's threads: the
// harness's thousands of threads would otherwise outnumber the server's few
// on the machine's cores, as clients elsewhere do not, and the figures would
// be of the harness's share of the processor.
void asClient(const std::function<void()>& client) {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  client();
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

struct PhaseResult {
  std::vector<double> latencies;
  long unanswered = 0;
  long pageAnswered = 0;
  long pageFailed = 0;  // not answered, its connection opened again or not
  long pageReopened = 0;
  long connectionsMost = 0;
  long memoryMostKiB = 0;
  bool passesCame = true;
};

PhaseResult runPhase(const Pressure& pressure, std::chrono::milliseconds length,
                     nqp::serve::LiveServer& server, int port) {
  Load load(port, server.token());
  PhaseResult result;
  // Open before the pressure, as a page that has been in use.
  Page page(load);
  if (page.ask("/api/status") != 200) ++result.pageFailed;
  std::vector<std::thread> clients;
  const auto start = [&](const std::function<void()>& client) {
    clients.emplace_back(asClient, client);
  };
  for (int i = 0; i < pressure.idle; ++i) start([&] { idle(load); });
  for (int i = 0; i < pressure.tricklers; ++i) start([&] { trickle(load); });
  for (int i = 0; i < pressure.polls; ++i) start([&] { longPoll(load); });
  for (int i = 0; i < pressure.sockets; ++i) start([&] { followSocket(load); });
  for (int i = 0; i < pressure.editors; ++i) start([&load, i] { edit(load, i); });

  HttpClient status("127.0.0.1", port);
  status.setDefaultHeaders({{"X-NQ-Token", load.token}});
  status.setReadTimeout(std::chrono::seconds(5));
  const Clock::time_point end = Clock::now() + length;
  for (int asked = 0; Clock::now() < end; ++asked) {
    const Clock::time_point at = Clock::now();
    const Result answer = status.get("/api/status");
    if (answer && answer->status == 200) {
      result.latencies.push_back(millisecondsSince(at));
    } else {
      ++result.unanswered;
    }
    const unsigned pageStatus = page.ask(asked % 2 == 0 ? "/api/status" : "/api/document");
    ++(pageStatus == 200 ? result.pageAnswered : result.pageFailed);
    result.connectionsMost =
        std::max(result.connectionsMost, static_cast<long>(server.connections()));
    result.memoryMostKiB = std::max(result.memoryMostKiB, residentKiB());
    std::this_thread::sleep_until(at + kStatusEvery);
  }
  // The last edit's passes still reach the sockets and polls: edits made
  // as fast as they are answered may supersede every pass before it ends.
  if (pressure.editors > 0) {
    load.editing = false;
    const long pushed = load.counts.passesPushed;
    const long polled = load.counts.pollsAnswered;
    result.passesCame = eventually(
        [&] { return load.counts.passesPushed > pushed && load.counts.pollsAnswered > polled; },
        std::chrono::seconds(20));
  }
  result.pageReopened = page.reopened();
  load.stop();
  for (std::thread& client : clients) client.join();

  const Counts& c = load.counts;
  const double slowest = result.latencies.empty()
                             ? 0.0
                             : *std::max_element(result.latencies.begin(), result.latencies.end());
  std::printf("-- %s: %d editors, %d long polls, %d sockets, %d idle, %d tricklers\n",
              pressure.name, pressure.editors, pressure.polls, pressure.sockets, pressure.idle,
              pressure.tricklers);
  std::printf("status: %zu answered, %ld not; ms p50 %.1f, p90 %.1f, p99 %.1f, max %.1f\n",
              result.latencies.size(), result.unanswered, percentile(result.latencies, 0.5),
              percentile(result.latencies, 0.9), percentile(result.latencies, 0.99), slowest);
  std::printf("page: %ld answered, %ld not; its kept-alive connection opened again %ld times\n",
              result.pageAnswered, result.pageFailed, result.pageReopened);
  std::printf(
      "edits: %ld sent, %ld answered 200; polls answered %ld, let go %ld, closed %ld; "
      "sockets opened %ld, passes pushed %ld\n",
      c.editsSent.load(), c.editsAnswered.load(), c.pollsAnswered.load(), c.pollsLetGo.load(),
      c.pollsClosed.load(), c.socketsOpened.load(), c.passesPushed.load());
  std::printf("closed by the server: trickling %ld, idle %ld; most open connections %ld\n",
              c.trickled.load(), c.idleClosed.load(), result.connectionsMost);
  if (c.editsAnswered != c.editsSent) result.unanswered += c.editsSent - c.editsAnswered;
  return result;
}

}  // namespace

int main(int argc, char** argv) try {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const auto phaseLength =
      std::max(std::chrono::milliseconds(1000),
               std::chrono::milliseconds(seconds * 1000) / static_cast<int>(std::size(kPressures)));
  // Each of the clients' thousands of threads would otherwise get an
  // allocator arena of its own, whose pages the process keeps: the figures
  // are to show the server's memory, not the harness's arenas.
  mallopt(M_ARENA_MAX, 2);
  // Room for every client's connection and the server's side of it.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  nqp::live::SessionSetup setup;
  setup.shading = nqp::testing::builtShading(NQ_EXAMPLES_DIR "/default.mi");
  setup.stage.render.width = 320;
  setup.stage.render.height = 240;
  // Two rendering threads: the load is the server's, and the run costs the
  // same time of the machine's however many cores it has.
  setup.stage.render.threads = 2;
  nqp::serve::LiveServer server(setup);
  const int port = server.start("127.0.0.1", 0);
  HttpClient status("127.0.0.1", port);
  status.setDefaultHeaders({{"X-NQ-Token", server.token()}});
  status.setReadTimeout(std::chrono::seconds(5));
  if (!status.get("/api/status")) throw std::runtime_error("the server does not answer");

  malloc_trim(0);
  const long filesBefore = openFiles();
  const long memoryBefore = residentKiB();
  const long recordBefore = recordKiB(status);
  std::printf("nq_live_load: %d s on 127.0.0.1, %lld ms a phase\n", seconds,
              static_cast<long long>(phaseLength.count()));

  bool passed = true;
  const auto check = [&passed](bool held, const std::string& what) {
    if (!held) {
      std::printf("FAILED: %s\n", what.c_str());
      passed = false;
    }
  };
  long memoryMost = memoryBefore;
  long connectionsMost = 0;
  for (const Pressure& pressure : kPressures) {
    const PhaseResult phase = runPhase(pressure, phaseLength, server, port);
    const std::string under = std::string(" under ") + pressure.name;
    const double slowest = phase.latencies.empty()
                               ? 0.0
                               : *std::max_element(phase.latencies.begin(), phase.latencies.end());
    check(phase.unanswered == 0, "every status request and edit is answered" + under);
    if (pressure.timed) {
      check(slowest < kLongestStatusMs, "every status request is answered within 1 s" + under);
    }
    check(phase.pageFailed == 0, "every request of the page's is answered" + under);
    if (pressure.keepsPage) {
      check(phase.pageReopened == 0, "the page's kept-alive connection is kept" + under);
    }
    check(phase.passesCame, "passes reach the polls and the sockets once the edits stop" + under);
    memoryMost = std::max(memoryMost, phase.memoryMostKiB);
    connectionsMost = std::max(connectionsMost, phase.connectionsMost);
  }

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
  std::printf(
      "-- after: most open connections %ld; memory (RSS): before %.1f MiB, most %.1f MiB, after "
      "%.1f MiB (the record of rays %.1f MiB before, %.1f MiB after); open files: before %ld, "
      "after %ld\n",
      connectionsMost, static_cast<double>(memoryBefore) / 1024.0,
      static_cast<double>(memoryMost) / 1024.0, static_cast<double>(memoryAfter) / 1024.0,
      static_cast<double>(recordBefore) / 1024.0, static_cast<double>(recordAfter) / 1024.0,
      filesBefore, filesAfter);
  check(closed, "every connection is closed after the clients have gone");
  check(filesBack, "open files come back to where they were");
  check(memoryBack, "memory, less the record of rays, comes back to within 64 MiB of where it was");
  server.stop();
  return passed ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "nq_live_load: %s\n", e.what());
  return 1;
}
