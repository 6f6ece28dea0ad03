#include "preview/live/workerProcess.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "decl/reader.h"
#include "preview/base/limits.h"
#include "preview/io/memoryFile.h"
#include "preview/live/passPictures.h"
#include "preview/live/refinement.h"
#include "preview/live/renderWorker.h"
#include "preview/live/requestError.h"
#include "preview/live/workerChannel.h"
#include "preview/renderer/facingRatio.h"
#include "preview/renderer/libraryProbe.h"
#include "preview/renderer/rayBound.h"
#include "preview/renderer/swatch.h"

namespace nqp::live {

namespace {

// What the session sends is its own, as large as its documents are.
constexpr ChannelBounds kFromSession{std::size_t{1} << 30, 1024};
// How often the refinement's state is looked at for a change to tell of.
constexpr auto kStateLook = std::chrono::milliseconds(200);

// What the worker renders now: the revision last accepted.
struct Current {
  std::uint64_t revision = 0;
  std::shared_ptr<const RenderSetup> setup;
  std::shared_ptr<const ShaderLibrary> library;
};

// The passes as the refinement tells of them, sent at once from the thread
// that tells (a thread woken to send them would wait for a core the render
// takes), each picture in a slot of memory the session maps too
// (passPictures.h) and with what the record held then; and, now and then,
// the refinement's state when it has changed, from a thread of its own.
class PassSender {
 public:
  explicit PassSender(WorkerChannel& channel) : channel_(channel), thread_([this] { run(); }) {}
  ~PassSender() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PassSender(const PassSender&) = delete;
  PassSender& operator=(const PassSender&) = delete;

  // From the refinement's listener, on any thread.
  void tell(const RefinedPass& pass, const Refinement& refinement) {
    Wire message = {{"kind", "pass"},        {"revision", pass.revision},
                    {"pass", pass.pass},     {"samples", pass.samples},
                    {"target", pass.target}, {"mrays", pass.megaRaysPerSecond},
                    {"coarse", pass.coarse}, {"record", recordWire(refinement.status())}};
    const std::lock_guard<std::mutex> lock(sending_);
    if (!pass.image) {
      channel_.send(message);
      return;
    }
    const PictureSlots::Placed placed = pictures_.place(*pass.image);
    message.update(placed.fields);
    channel_.send(message,
                  placed.newFile >= 0 ? std::vector<int>{placed.newFile} : std::vector<int>{});
  }
  // The refinement whose state is told from now on.
  void follow(std::shared_ptr<Refinement> refinement) {
    const std::lock_guard<std::mutex> lock(mutex_);
    refinement_ = std::move(refinement);
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kStateLook, [this] { return stopping_; })) {
      const std::shared_ptr<Refinement> refinement = refinement_;
      lock.unlock();
      if (refinement) sendState(refinement->status());
      lock.lock();
    }
  }

  void sendState(const RefinementStatus& status) {
    const Wire state = {{"kind", "state"},
                        {"revision", status.revision},
                        {"error", status.error},
                        {"record", recordWire(status)}};
    if (state == lastState_) return;
    lastState_ = state;
    channel_.send(state);
  }

  WorkerChannel& channel_;
  std::mutex sending_;     // the pictures' slots, one pass at a time
  PictureSlots pictures_;  // under sending_
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Refinement> refinement_;
  Wire lastState_;  // the state thread's alone
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is there
};

// A text in the scene syntax after the include of the shader's declaration,
// read with the session's declarations.
decl::Scene sceneOfText(const WorkerSetup& setup, const std::string& text,
                        const std::string& name) {
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{setup.includeName, setup.shippedDeclaration}});
  decl::Result<decl::Scene> read = decl::parseText(
      "$include \"" + setup.includeName + "\"\n" + text, name, resolver, setup.declarations);
  if (!read) throw read.error();
  return std::move(read).value();
}

// The swatch, ramp and facing requests, answered in turn on a thread of
// their own with what the worker renders at the time.
class SideWork {
 public:
  SideWork(WorkerChannel& channel, const WorkerSetup& setup, std::function<Current()> current)
      : channel_(channel),
        setup_(setup),
        current_(std::move(current)),
        thread_([this] { run(); }) {}
  ~SideWork() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SideWork(const SideWork&) = delete;
  SideWork& operator=(const SideWork&) = delete;

  void push(Wire request) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(request));
    }
    wake_.notify_all();
  }
  // Once no request waits or runs; none comes meanwhile from the thread
  // that waits, the one that pushes them.
  void waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !running_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const Wire request = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
      lock.unlock();
      answer(request);
      lock.lock();
      running_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  void answer(const Wire& request) {
    Wire reply = {{"reply", request.at("request")}};
    try {
      const Current now = current_();
      if (!now.setup) throw std::runtime_error("nothing is rendered yet");
      const std::string kind = request.at("kind").get<std::string>();
      const ShaderInstance& material = now.setup->shaders->material();
      if (kind == "facing") {
        facing(now, reply);
        return;
      }
      const Image image =
          kind == "swatch"
              ? renderSwatch(material, *now.setup->environment, kSwatchWidth, kSwatchBandHeight)
              : renderRamp(material, *now.setup->environment, request.at("width").get<int>());
      reply.update(imageSize(image));
      const Descriptor pixels = imageFile(image);
      channel_.send(reply, {pixels.get()});
    } catch (...) {
      reply["refused"] = faultWire(std::current_exception());
      channel_.send(reply);
    }
  }

  void facing(const Current& now, Wire& reply) {
    const std::string name = "the identity ramp";
    ShadingSetup identitySetup = setup_.shading;
    identitySetup.sceneFile = name;
    identitySetup.material = "facing ratio";
    const BoundShaders identity(sceneOfText(setup_, kIdentityRampInstance, name), now.library,
                                identitySetup);
    const RenderSettings& size = now.setup->description.render;
    const FacingRatios facing =
        facingRatios(now.setup->context, identity.material(), size.width, size.height);
    reply.update({{"revision", now.revision}, {"width", facing.width}, {"height", facing.height}});
    const Descriptor ratios = floatsFile(facing.ratios);
    channel_.send(reply, {ratios.get()});
  }

  WorkerChannel& channel_;
  const WorkerSetup& setup_;
  const std::function<Current()> current_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Wire> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is there
};

class Worker {
 public:
  Worker(WorkerChannel& channel, WorkerSetup setup, WorkPulse* pulse)
      : channel_(channel),
        setup_(std::move(setup)),
        pulse_(pulse),
        passes_(channel),
        side_(channel_, setup_, [this] { return current(); }) {}

  // Serves the session until the socket closes.
  void serve() {
    while (std::optional<ChannelMessage> message = channel_.receive()) {
      const std::string kind = message->body.at("kind").get<std::string>();
      if (kind == "render") {
        render(*message);
      } else if (kind == "released") {
        if (refinement_) refinement_->handReleased();
      } else {
        side_.push(std::move(message->body));
      }
    }
  }

 private:
  Current current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }

  // The build the job names, loaded first when it comes with the job.
  std::shared_ptr<const ShaderLibrary> buildOf(const Wire& build, std::vector<Descriptor>& files) {
    const auto id = build.at("id").get<std::uint64_t>();
    if (!build.contains("load")) {
      const auto loaded = builds_.find(id);
      if (loaded == builds_.end()) throw std::logic_error("a build the worker was never handed");
      return loaded->second;
    }
    if (files.empty()) throw std::logic_error("a build to load without its file");
    const Wire& load = build.at("load");
    LibraryInMemory bytes{files.back().get(), std::nullopt};
    if (!load.at("declaration").is_null()) {
      bytes.declaration = load.at("declaration").get<std::string>();
    }
    auto library = std::make_shared<const ShaderLibrary>(
        load.at("path").get<std::string>(), setup_.shading.libraryProbe(), &bytes, pulse_);
    builds_[id] = library;
    return library;
  }

  // Calls the refinement off, and waits for the side work, so that no call
  // of the build in use is under way while another is loaded.
  void standStill() {
    if (refinement_) {
      passes_.follow(nullptr);
      refinement_->stop();
      refinement_.reset();
    }
    side_.waitIdle();
  }

  void refine(const Current& job, bool handMoving) {
    if (!refinement_) {
      refinement_ =
          std::make_shared<Refinement>(setup_.recordBudget, setup_.handHeld, setup_.converged);
      refinement_->listen(
          [this, told = refinement_.get()](const RefinedPass& pass) { passes_.tell(pass, *told); });
      passes_.follow(refinement_);
    }
    refinement_->start({job.revision, job.setup, handMoving});
  }

  // The job's document bound to the library, within the bound of rays
  // where the job asks for it.
  std::shared_ptr<const BoundShaders> bound(const WorkerJob& job,
                                            std::shared_ptr<const ShaderLibrary> library) const {
    decl::Scene scene = job.scene;
    scene.declarations = setup_.declarations.declarations;
    ShadingSetup shading = setup_.shading;
    shading.sceneFile = "the document";
    shading.material = job.material;
    auto shaders = std::make_shared<const BoundShaders>(scene, std::move(library), shading);
    if (!job.checkRays) return shaders;
    const double rays = raysPerPixelBound(shaders->material(), job.stage.render.samplesPerPixel,
                                          job.stage.depth, job.stage.sampleFalloff);
    if (!(rays <= kMostRaysPerPixel)) {
      char message[200];
      std::snprintf(message, sizeof(message),
                    "a pixel may cost up to %.3g eye and reflection rays, more than %.0e: lower "
                    "samples, samplesPerPixel or depth",
                    rays, kMostRaysPerPixel);
      throw RequestError(message);
    }
    return shaders;
  }

  // Loads the job's build if it is new, binds the document to it, reads the
  // stage's files the first time and sets the render up; each step's fault
  // is the answer, named by the step ("load", "bind", "files", "setup").
  void render(ChannelMessage& message) {
    const Wire& body = message.body;
    const WorkerJob job = jobOfWire(body.at("job"));
    const Wire& build = body.at("build");
    const auto buildId = build.at("id").get<std::uint64_t>();
    const bool newBuild = buildId != currentBuild_;
    if (newBuild) {
      standStill();
      pulse_->build.store(buildId, std::memory_order_relaxed);
      pulse_->loading.store(1, std::memory_order_relaxed);
    }
    Current next{job.revision, nullptr, nullptr};
    const char* step = "load";
    try {
      next.library = buildOf(build, message.descriptors);
      step = "bind";
      std::shared_ptr<const BoundShaders> shaders = bound(job, next.library);
      step = "files";
      if (!files_) files_ = readStageFiles(setup_.stage);
      step = "setup";
      next.setup = std::make_shared<const RenderSetup>(
          setUpRender(job.stage, *files_, std::move(shaders), current().setup.get()));
    } catch (...) {
      channel_.send({{"reply", body.at("request")},
                     {"refused", faultWire(std::current_exception())},
                     {"step", step}});
      if (newBuild) {
        builds_.erase(buildId);
        pulse_->build.store(currentBuild_, std::memory_order_relaxed);
        pulse_->loading.store(0, std::memory_order_relaxed);
        // The revision in use renders on as it did; passes it had sent
        // already are not taken twice (the session keeps the newest).
        const Current now = current();
        if (now.setup) refine(now, false);
      }
      return;
    }
    const decl::Declaration* declared = next.library->declaration(setup_.shading.libraryShader);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      current_ = next;
    }
    if (newBuild) {
      for (auto it = builds_.begin(); it != builds_.end();) {
        it = it->first == buildId ? std::next(it) : builds_.erase(it);
      }
      currentBuild_ = buildId;
      pulse_->loading.store(0, std::memory_order_relaxed);
    }
    // Told before its passes, which the session takes only of a revision
    // it has accepted.
    channel_.send(
        {{"reply", body.at("request")},
         {"accepted", {{"version", declared != nullptr ? declared->version.value_or(1) : 0}}}});
    refine(next, job.handMoving);
  }

  WorkerChannel& channel_;
  const WorkerSetup setup_;
  WorkPulse* pulse_;
  std::optional<StageFiles> files_;  // read at the first job
  std::map<std::uint64_t, std::shared_ptr<const ShaderLibrary>> builds_;
  std::uint64_t currentBuild_ = 0;
  mutable std::mutex mutex_;
  Current current_;  // what the side work reads, under mutex_
  PassSender passes_;
  std::shared_ptr<Refinement> refinement_;
  SideWork side_;  // last: its thread reads the rest
};

}  // namespace

int runRenderWorker(int argc, char** /*argv*/) {
  // Killed with the thread of the server's that started it; one that was
  // gone before this took effect has closed the socket, which ends this.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  crashesEndTheProcess();
  if (argc != 2) {
    std::fputs("usage: nqpreview --render-worker (as the live server starts it)\n", stderr);
    return 2;
  }
  try {
    WorkerChannel channel(Descriptor(kWorkerSocket), kFromSession);
    std::optional<ChannelMessage> hello = channel.receive();
    if (!hello) return 0;
    if (hello->descriptors.size() != 1) throw std::logic_error("a hello without the pulse");
    const MappedFile pulseMemory =
        MappedFile::writable(hello->descriptors.front().get(), sizeof(WorkPulse));
    auto* pulse = static_cast<WorkPulse*>(pulseMemory.data());
    Worker worker(channel, setupOfWire(hello->body.at("setup")), pulse);
    worker.serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nqpreview: render worker: %s\n", e.what());
    std::fflush(stderr);
    _exit(2);
  }
  // The socket closed: the session has gone. Nothing is kept, and the
  // threads may be inside the library: the process ends here.
  _exit(0);
}

}  // namespace nqp::live
