#include "preview/live/session.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "decl/error.h"
#include "decl/fileText.h"
#include "decl/reader.h"
#include "preview/base/limits.h"
#include "preview/live/defaultScene.h"
#include "preview/live/liveLibrary.h"
#include "preview/live/miText.h"
#include "preview/live/passBoard.h"
#include "preview/live/passPictures.h"
#include "preview/live/renderWorker.h"
#include "preview/live/requestError.h"
#include "preview/live/stateWriter.h"
#include "preview/live/workerMessages.h"
#include "preview/renderer/rampReflectionShader.h"

namespace nqp::live {

namespace {

// Edits and builds waiting for the worker, beyond the one it has.
constexpr std::size_t kMostWaitingJobs = 64;
// Swatch, ramp and facing requests the worker has not answered.
constexpr std::size_t kMostWaitingRequests = 64;
// Workers lost in a row, none of whose revisions rendered, after which the
// session waits for a new build rather than start one more.
constexpr int kMostLossesInARow = 3;

// "line:column: what" where the fault is in the text itself, the fault's
// file in front where it is in a file the text includes.
std::string faultMessage(const decl::Error& fault, const std::string& textName) {
  const decl::Position& at = fault.position();
  const std::string where = at.file == textName
                                ? std::to_string(at.line) + ":" + std::to_string(at.column)
                                : decl::toString(at);
  return where + ": " + fault.message();
}

// The revision an edit says it was made on, when it says one.
std::optional<std::uint64_t> revisionOf(const Json& body) {
  // An absent revision is allowed and switches off the stale check in edit(). The test for the key
  // must come first, as a constant JSON object must not be indexed with a key it lacks.
  if (!body.is_object() || !body.contains("revision")) return std::nullopt;
  const Json& revision = body["revision"];
  // Read from text, a whole number is unsigned; built in code, signed.
  if (!revision.is_number_integer() || (!revision.is_number_unsigned() && revision < 0)) {
    throw RequestError("revision must be a whole number, the revision the edit was made on",
                       "revision");
  }
  return revision.get<std::uint64_t>();
}

// Whether the edit is a step of a drag, as the page marks it.
bool gestureOf(const Json& body) {
  // An edit without the mark counts as a single one, not as part of a drag.
  if (!body.is_object() || !body.contains("gesture")) return false;
  if (!body["gesture"].is_boolean()) {
    throw RequestError("gesture must be true (a step of a drag) or false", "gesture");
  }
  return body["gesture"].get<bool>();
}

template <typename T>
T awaited(const std::function<void(Answer<T>)>& call) {
  std::promise<T> promise;
  call([&promise](std::exception_ptr fault, T value) {
    if (fault) {
      promise.set_exception(fault);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return promise.get_future().get();
}

std::exception_ptr unavailable(const std::string& why) {
  return std::make_exception_ptr(Unavailable(why));
}

// The worker's answer as the fault it names: none when it accepted, its
// refusal thrown again, or why no answer came.
std::exception_ptr faultOf(const WorkerReply& reply) {
  if (!reply.message) return unavailable(reply.lost + "; ask again");
  const Wire& body = reply.message->body;
  if (!body.contains("refused")) return nullptr;
  try {
    throwFault(body.at("refused"));
  } catch (...) {
    return std::current_exception();
  }
}

// The reply's one file, or why it does not do.
int replyFile(const WorkerReply& reply) {
  if (reply.message->descriptors.size() != 1) throw WireFault("an answer without its file");
  return reply.message->descriptors[0].get();
}

// A fault of the answer's own form: the worker answered wrongly.
std::exception_ptr answerFault() {
  try {
    throw;
  } catch (const WireFault& e) {
    return unavailable(std::string("the render worker answered wrongly (") + e.what() + ")");
  } catch (const Wire::exception& e) {
    return unavailable(std::string("the render worker answered wrongly (") + e.what() + ")");
  } catch (...) {
    return std::current_exception();
  }
}

// What was left to do once a lock is let go, done.
void runAll(std::vector<std::function<void()>>& later) {
  for (const std::function<void()>& task : later) task();
  later.clear();
}

// Functions run in turn on a thread of their own: the answers of the
// worker's side requests, which are copied and encoded there rather than
// on the worker's reader (which would hold the passes back) or on a
// server's thread.
class AnswerThread {
 public:
  AnswerThread() : thread_([this] { run(); }) {}
  ~AnswerThread() { stop(); }
  AnswerThread(const AnswerThread&) = delete;
  AnswerThread& operator=(const AnswerThread&) = delete;

  void post(std::function<void()> task) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  // Runs what is posted already, then ends.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      const std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it uses is there
};

}  // namespace

// A scene file that does not read (or bind): its text, for the page to
// show and mend, and its first fault.
struct SceneFault {
  std::string file;
  std::string text;
  std::string error;  // "line:column: what"
  // Line and column stay 0 where the fault has no position, as when the scene names a material it
  // does not have.
  int line = 0;
  int column = 0;
};

class Session::State {
 public:
  explicit State(const SessionSetup& setup);
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void stop();
  Json info() const;
  Json document() const;
  void edit(const Json& body, Answer<Json> answer);
  Json kept() const;
  void resume(const Json& kept, Answer<Json> answer);
  void keepIn(const std::filesystem::path& file, const Json& beside);
  Json readText(const std::string& text) const;
  Json status() const;
  std::optional<RefinedPass> passAfter(std::uint64_t revision, int pass,
                                       std::chrono::milliseconds timeout) {
    return board_.passAfter(revision, pass, timeout);
  }
  void onPass(Refinement::PassListener listener) { board_.listen(std::move(listener)); }
  void handReleased() { worker_->tell({{"kind", "released"}}); }
  void swatch(const Answer<Image>& answer);
  void ramp(int width, const Answer<Image>& answer);
  void facing(const Answer<std::shared_ptr<const FacingRatios>>& answer);

 private:
  // What goes to the worker, one at a time, in the order it came: an edit,
  // the session kept by an earlier run, a new build of the library, or the
  // document again with another build after a worker was lost.
  // Its implicit move is noexcept, and so is nlohmann's, whose unmarked
  // helpers clang-tidy cannot see do not throw.
  struct Job {  // NOLINT(bugprone-exception-escape)
    enum class Kind { edit, resume, build, again } kind = Kind::again;
    Json body;
    std::shared_ptr<const LibraryBuild> build;  // of a build or an again
    Answer<Json> answer;                        // of an edit or a resume
  };
  // A job as it went to the worker: what its revision renders.
  struct Sent {
    Job job;
    std::uint64_t sequence = 0;  // the answer's: one sent before a worker was lost is not
    std::uint64_t revision = 0;
    Document document;
    std::shared_ptr<const LibraryBuild> build;
    bool handMoving = false;
    std::uint64_t changedAt = 0;
    bool mendsSceneFault = false;
  };
  // What the kept facing ratios were computed for.
  struct FacingKey {
    StageSettings objects;
    CameraSettings camera;
    int width = 0;
    int height = 0;
    std::uint64_t build = 0;
    bool operator==(const FacingKey& other) const;
  };
  // What the worker last told of its refinement.
  struct WorkerState {
    std::uint64_t revision = 0;
    std::string error;
    RecordHeld record;
  };
  // What is done once the lock is let go: answers, and what goes to the
  // worker (which may answer at once).
  using Later = std::vector<std::function<void()>>;

  // The scene file read, or standInForScene() at its fault.
  void readScene();
  // The scene file's fault kept for the page, and the default scene in its
  // place; a fault of the helpers' declarations is thrown instead.
  void standInForScene(const std::exception_ptr& fault);
  decl::Scene defaultScene() const;
  // Renders the document as revision 0 with the first build, the default
  // scene in place of a scene file that does not bind; throws at a fault
  // of the library, the helpers or the stage.
  void renderFirst();
  // Sends the next job when none is with the worker; under documentMutex_.
  void sendNext(Later& later);
  Sent prepared(const Job& job) const;
  // The worker's answer to the job sent as `sequence`.
  void answered(std::uint64_t sequence, const WorkerReply& reply);
  // The sent job's revision as the current one; under documentMutex_.
  void adopt(const Sent& sent, int version, Later& later);
  void told(const ChannelMessage& message, std::uint64_t worker);
  void lost(const WorkerLoss& loss);
  // A request for the side work; `handle` gets its reply on the answer
  // thread.
  void askSide(Wire request, const std::function<void(const WorkerReply&)>& handle);
  Json currentJson() const;  // document(), under documentMutex_
  void watchLibrary();
  static WorkerJob jobOf(const Sent& sent);
  WorkerBuild workerBuild(const LibraryBuild& build) const;

  ShadingSetup shading_;
  LiveLibrary library_;
  std::string includeName_;
  decl::Scene declarations_;  // what a text given to readText() is read with
  std::string shippedDeclaration_;
  StageChoices choices_;
  std::size_t recordBudget_;

  mutable std::mutex documentMutex_;
  Document document_;
  std::uint64_t revision_ = 0;
  // The revision of the document's last change (a library reload renders a
  // new revision of the same document).
  std::uint64_t changedAt_ = 0;
  std::optional<SceneFault> sceneFault_;
  // Writes each revision to the session's state file, once one is named.
  std::unique_ptr<StateWriter> keeper_;
  std::deque<Job> jobs_;
  std::optional<Sent> sent_;  // the job with the worker, whose answer is awaited
  std::uint64_t sentJobs_ = 0;
  bool started_ = false;  // revision 0 rendered
  bool stopping_ = false;
  int lossesInARow_ = 0;
  std::string renderError_;  // the session's own: no build to blame, or none that binds
  WorkerState workerState_;
  std::size_t sideRequests_ = 0;
  std::optional<FacingKey> facingKey_;
  std::shared_ptr<const FacingRatios> facing_;

  // The pictures of the passes of one worker, the one told of last; on the
  // workers' reader threads, one after another.
  std::unique_ptr<PictureIntake> pictures_;
  std::uint64_t picturesOf_ = 0;
  PassBoard board_;
  AnswerThread answers_;
  std::unique_ptr<RenderWorker> worker_;

  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStopping_ = false;
  std::thread watcher_;  // last: started once everything it uses is there
};

Session::State::State(const SessionSetup& setup)
    : shading_(setup.shading), library_(setup.shading), recordBudget_(setup.recordBudget) {
  includeName_ =
      std::filesystem::path(library_.path()).replace_extension(".mi").filename().string();
  shippedDeclaration_ = library_.current()->declaration.value_or("");
  readScene();
  document_.ids = completedIds(document_.scene, {}, {});

  StageDescription& stage = document_.stage;
  stage = setup.stage;
  stage.render.width = std::min(stage.render.width, kLargestPageSide);
  stage.render.height = std::min(stage.render.height, kLargestPageSide);
  choices_.mesh = stage.objects.object == "mesh";
  choices_.exr = stage.environment.kind == "exr";

  WorkerSetup start;
  start.shading = shading_;
  start.declarations.declarations = declarations_.declarations;
  start.includeName = includeName_;
  start.shippedDeclaration = shippedDeclaration_;
  start.stage = stage;
  start.recordBudget = setup.recordBudget;
  start.handHeld = setup.handHeld;
  start.converged = setup.converged;
  worker_ = std::make_unique<RenderWorker>(
      shading_.probeProgram, setupWire(start), shading_.libraryWaits.stall,
      RenderWorker::Hooks{
          [this](const ChannelMessage& message, std::uint64_t worker) { told(message, worker); },
          [this](const WorkerLoss& loss) { lost(loss); }});
  try {
    renderFirst();
  } catch (...) {
    worker_->stop();
    throw;
  }
  watcher_ = std::thread([this] { watchLibrary(); });
}

void Session::State::readScene() {
  try {
    decl::Scene scene = readShadingScene(shading_);
    document_.material = chosenMaterial(scene, shading_).name;
    declarations_.declarations = scene.declarations;
    document_.scene = std::move(scene);
  } catch (...) {
    standInForScene(std::current_exception());
  }
}

void Session::State::standInForScene(const std::exception_ptr& fault) {
  const std::string file = shading_.sceneFile.string();
  try {
    std::rethrow_exception(fault);
  } catch (const decl::Error& e) {
    // The helpers' declarations are nqpreview's own: a fault there is no
    // fault of the scene's for the page to mend.
    if (e.position().file == shading_.helpersFile.string()) throw;
    sceneFault_ =
        SceneFault{file, "", faultMessage(e, file), e.position().line, e.position().column};
  } catch (const std::runtime_error& e) {
    // A scene without an instance of the shader, or naming a material it
    // does not have.
    sceneFault_ = SceneFault{file, "", e.what(), 0, 0};
  }
  sceneFault_->text = decl::fileText(shading_.sceneFile).value_or("");
  decl::Scene scene = defaultScene();
  ShadingSetup chosen = shading_;
  chosen.material.clear();
  document_.material = chosenMaterial(scene, chosen).name;
  declarations_.declarations = scene.declarations;
  document_.scene = std::move(scene);
  document_.ids = completedIds(document_.scene, {}, {});
}

decl::Scene Session::State::defaultScene() const {
  const decl::FileIncludeResolver files(shading_.includeDirectories);
  decl::Result<decl::Scene> helpers = decl::parseFile(shading_.helpersFile, files);
  if (!helpers) throw helpers.error();
  // The shader's declaration comes from memory under its bare file name, so the include in the
  // default scene resolves without a search on disk.
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{includeName_, shippedDeclaration_}});
  decl::Result<decl::Scene> scene =
      decl::parseText(kDefaultSceneText, "the default scene", resolver, helpers.value());
  if (!scene) throw scene.error();
  return std::move(scene).value();
}

WorkerBuild Session::State::workerBuild(const LibraryBuild& build) const {
  return {build.id, build.bytes.get(),
          Wire{{"path", library_.path()},
               {"declaration", build.declaration ? Wire(*build.declaration) : Wire()}}};
}

WorkerJob Session::State::jobOf(const Sent& sent) {
  WorkerJob job;
  job.revision = sent.revision;
  job.material = sent.document.material;
  job.scene.instances = sent.document.scene.instances;
  job.stage = sent.document.stage;
  job.handMoving = sent.handMoving;
  job.checkRays = sent.job.kind == Job::Kind::edit || sent.job.kind == Job::Kind::resume;
  return job;
}

void Session::State::renderFirst() {
  for (;;) {
    Sent sent;
    sent.document = document_;
    sent.build = library_.current();
    std::promise<WorkerReply> answer;
    const WorkerBuild build = workerBuild(*sent.build);
    worker_->ask(
        {{"kind", "render"}, {"job", jobWire(jobOf(sent))}},
        [&answer](WorkerReply reply) { answer.set_value(std::move(reply)); }, &build);
    const WorkerReply reply = answer.get_future().get();
    if (reply.message && reply.message->body.contains("accepted")) {
      Later later;
      const std::lock_guard<std::mutex> lock(documentMutex_);
      adopt(
          sent,
          static_cast<int>(wireInteger(reply.message->body.at("accepted"), "version", 0, 1 << 30)),
          later);
      started_ = true;
      return;
    }
    const std::exception_ptr fault = faultOf(reply);
    // A scene file that does not bind is the page's to mend, as one that
    // does not read.
    if (!reply.message || sceneFault_ || reply.message->body.value("step", "") != "bind") {
      std::rethrow_exception(fault);
    }
    standInForScene(fault);
  }
}

void Session::State::stop() {
  std::deque<Job> waiting;
  std::optional<Sent> sent;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  {
    const std::lock_guard<std::mutex> lock(watchMutex_);
    watchStopping_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (worker_) worker_->stop();
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    waiting = std::move(jobs_);
    jobs_.clear();
  }
  for (const Job& job : waiting) {
    if (job.answer) job.answer(unavailable("the session stops"), {});
  }
  board_.stop();
  answers_.stop();
  // Nothing changes now: the last revision is written before the end.
  if (keeper_) keeper_->stop();
}

Session::State::Sent Session::State::prepared(const Job& job) const {
  Sent sent;
  sent.job = job;
  sent.revision = revision_ + 1;
  sent.changedAt = changedAt_;
  sent.document = document_;
  sent.build = job.build ? job.build : library_.current();
  if (!sent.build) {
    throw Unavailable("no build of the library renders (" + library_.status().buildError +
                      "): it waits for a new build");
  }
  if (job.kind == Job::Kind::edit) {
    Json changes = job.body;
    sent.handMoving = gestureOf(job.body);
    if (changes.is_object()) changes.erase("gesture");
    if (const std::optional<std::uint64_t> madeOn = revisionOf(job.body)) {
      if (*madeOn > revision_) {
        throw RequestError("revision " + std::to_string(*madeOn) + " is newer than the current " +
                               std::to_string(revision_),
                           "revision");
      }
      if (*madeOn < changedAt_) {
        throw StaleEdit("the document changed at revision " + std::to_string(changedAt_) +
                            ", after revision " + std::to_string(*madeOn) +
                            " this edit was made on",
                        currentJson());
      }
      changes.erase("revision");
    }
    applyDocumentJson(changes, choices_, kRampReflectionName, sent.document);
    // The same scene sent again mends nothing.
    sent.mendsSceneFault = documentJson(sent.document)["scene"] != documentJson(document_)["scene"];
    sent.changedAt = sent.revision;
  } else if (job.kind == Job::Kind::resume) {
    // Pages count revisions in doubles, exact up to 2^53.
    constexpr std::uint64_t kLastRevision = (std::uint64_t{1} << 53) - 2;
    const Json& kept = job.body;
    const auto count = [&kept](const char* name) {
      const Json* value = kept.is_object() && kept.contains(name) ? &kept[name] : nullptr;
      if (value == nullptr || !value->is_number_unsigned() ||
          value->get<std::uint64_t>() > kLastRevision) {
        throw RequestError(std::string(name) + " must be a whole number below 2^53", name);
      }
      return value->get<std::uint64_t>();
    };
    const std::uint64_t revision = count("revision");
    const std::uint64_t changedAt = count("changedAt");
    if (changedAt > revision) {
      throw RequestError("changedAt must be at most the revision", "changedAt");
    }
    if (!kept.contains("document") || !kept["document"].is_object()) {
      throw RequestError("document must be the session's document", "document");
    }
    applyDocumentJson(kept["document"], choices_, kRampReflectionName, sent.document);
    // A run of the same document, as after a library reload: the revision
    // before it is the one pages hold.
    sent.revision = revision + 1;
    sent.changedAt = changedAt;
    sent.mendsSceneFault = kept.value("sceneFault", Json(false)) != true;
  }
  return sent;
}

void Session::State::sendNext(Later& later) {
  while (!sent_ && !jobs_.empty() && !stopping_) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    try {
      sent_ = prepared(job);
      sent_->sequence = ++sentJobs_;
    } catch (...) {
      if (job.answer) {
        later.push_back(
            [answer = job.answer, fault = std::current_exception()] { answer(fault, {}); });
      }
      continue;
    }
    Wire request = {{"kind", "render"}, {"job", jobWire(jobOf(*sent_))}};
    later.push_back(
        [this, request = std::move(request), build = sent_->build, sequence = sent_->sequence] {
          const WorkerBuild handed = workerBuild(*build);
          worker_->ask(
              request, [this, sequence](const WorkerReply& reply) { answered(sequence, reply); },
              &handed);
        });
  }
}

void Session::State::answered(std::uint64_t sequence, const WorkerReply& reply) {
  Later later;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    // A job the worker lost has gone back to the queue already.
    if (sent_ && sent_->sequence == sequence) {
      Sent sent = std::move(*sent_);
      sent_.reset();
      const Wire* body = reply.message ? &reply.message->body : nullptr;
      std::optional<int> version;
      std::exception_ptr fault;
      if (body != nullptr && body->contains("accepted")) {
        try {
          version = static_cast<int>(wireInteger(body->at("accepted"), "version", 0, 1 << 30));
        } catch (...) {
          fault = answerFault();
        }
      } else {
        fault = faultOf(reply);
      }
      if (version) {
        adopt(sent, *version, later);
      } else {
        std::string why;
        try {
          std::rethrow_exception(fault);
        } catch (const std::exception& e) {
          why = e.what();
        }
        if (sent.job.answer) {
          later.push_back([answer = sent.job.answer, fault] { answer(fault, {}); });
        } else if (sent.job.kind == Job::Kind::build && reply.message) {
          library_.refuse(*sent.build, why);
        } else if (reply.message) {
          renderError_ = why;
        }
      }
    }
    sendNext(later);
  }
  runAll(later);
}

void Session::State::adopt(const Sent& sent, int version, Later& later) {
  revision_ = sent.revision;
  changedAt_ = sent.changedAt;
  document_ = sent.document;
  if (sent.mendsSceneFault) sceneFault_.reset();
  library_.adopt(sent.build, version);
  renderError_.clear();
  if (keeper_) keeper_->changed();
  if (sent.job.answer) {
    later.push_back(
        [answer = sent.job.answer,
         answered = Json{{"revision", revision_},
                         {"text", instanceText(document_.scene, document_.material,
                                               includeName_)}}] { answer(nullptr, answered); });
  }
}

void Session::State::told(const ChannelMessage& message, std::uint64_t worker) {
  const Wire& body = message.body;
  const std::string kind = body.at("kind").get<std::string>();
  if (kind == "state") {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    workerState_ = {body.at("revision").get<std::uint64_t>(), body.at("error").get<std::string>(),
                    recordOfWire(body.at("record"))};
    return;
  }
  if (kind != "pass") throw WireFault("a message of no kind the session knows");
  RefinedPass pass;
  pass.revision = body.at("revision").get<std::uint64_t>();
  pass.pass = static_cast<int>(wireInteger(body, "pass", 0, 1 << 20));
  pass.samples = static_cast<int>(wireInteger(body, "samples", 0, kMostSamplesPerPixel));
  pass.target = static_cast<int>(wireInteger(body, "target", 1, kMostSamplesPerPixel));
  pass.megaRaysPerSecond = body.at("mrays").get<double>();
  pass.coarse = body.at("coarse").get<bool>();
  const RecordHeld record = recordOfWire(body.at("record"));
  if (pass.pass > 0) {
    // Each worker's slots are its own; the slot is free again once the
    // picture is taken, whether the pass is shown or not.
    if (!pictures_ || picturesOf_ != worker) {
      pictures_ = std::make_unique<PictureIntake>();
      picturesOf_ = worker;
    }
    pass.image = pictures_->take(body, message.descriptors);
  }
  {
    // Only of a revision the session has taken: the worker tells of its
    // revision after its answer to the job.
    const std::lock_guard<std::mutex> lock(documentMutex_);
    if (pass.revision > revision_) return;
    workerState_.record = record;
    // A revision refined to its target: the worker renders.
    if (pass.revision == revision_ && pass.pass > 0 && pass.samples == pass.target) {
      lossesInARow_ = 0;
    }
  }
  board_.tell(pass);
}

void Session::State::lost(const WorkerLoss& loss) {
  Later later;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    if (stopping_ || !started_) return;
    ++lossesInARow_;
    const std::string what = loss.how +
                             (loss.loading ? " while it was loaded" : " in a shader call") +
                             (loss.stopped ? " and was stopped" : "");
    std::shared_ptr<const LibraryBuild> failed =
        sent_ && sent_->build->id == loss.build ? sent_->build : library_.kept(loss.build);
    std::shared_ptr<const LibraryBuild> next = library_.current();
    if (failed) {
      next = library_.fail(*failed, what);
    } else {
      renderError_ = "the render worker " + what;
    }
    // The job the worker had goes again, unless it brought the build that
    // failed, or was the document again with a build that has.
    if (sent_) {
      const bool bringsFailed =
          failed && sent_->build == failed &&
          (sent_->job.kind == Job::Kind::build || sent_->job.kind == Job::Kind::again);
      if (!bringsFailed && sent_->job.kind != Job::Kind::again) {
        jobs_.push_front(std::move(sent_->job));
      }
      sent_.reset();
    }
    // A fresh worker has nothing: the document renders again.
    if (next && lossesInARow_ <= kMostLossesInARow) {
      Job again;
      again.build = next;
      jobs_.push_front(std::move(again));
    }
    sendNext(later);
  }
  runAll(later);
}

Json Session::State::info() const {
  Json helpers = Json::array();
  for (const decl::Declaration& declaration : declarations_.declarations) {
    if (isHelperName(declaration.name)) helpers.push_back(declaration.name);
  }
  Json objects = {"sphere", "torus"};
  if (choices_.mesh) objects.push_back("mesh");
  Json environments = {"sky", "constant"};
  if (choices_.exr) environments.push_back("exr");
  return {{"declarations", declarationsJson(declarations_)},
          {"helpers", helpers},
          {"objects", objects},
          {"environments", environments},
          {"limits",
           {{"width", {1, kLargestPageSide}},
            {"height", {1, kLargestPageSide}},
            {"samplesPerPixel", {1, kMostSamplesPerPixel}},
            {"depth", {0, kDeepestReflection}},
            {"raysPerPixel", kMostRaysPerPixel},
            {"rampWidth", {1, kLargestPageSide}},
            {"bodyBytes", kLargestRequestBody}}},
          {"interpolations", kInterpolationNames}};
}

Json Session::State::document() const {
  const std::lock_guard<std::mutex> lock(documentMutex_);
  return currentJson();
}

// Separate from document() because edit() needs the same JSON for a stale edit while it already
// holds the mutex, which cannot be locked twice by one thread.
Json Session::State::currentJson() const {
  Json body = live::documentJson(document_);
  body["text"] = instanceText(document_.scene, document_.material, includeName_);
  body["revision"] = revision_;
  if (sceneFault_) {
    body["sceneFault"] = {{"file", sceneFault_->file},
                          {"text", sceneFault_->text},
                          {"error", sceneFault_->error},
                          {"line", sceneFault_->line},
                          {"column", sceneFault_->column}};
  }
  return body;
}

void Session::State::edit(const Json& body, Answer<Json> answer) {
  Later later;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    if (stopping_) {
      later.push_back([answer] { answer(unavailable("the session stops"), {}); });
    } else if (jobs_.size() >= kMostWaitingJobs) {
      later.push_back([answer] {
        answer(unavailable("too many edits wait for the render worker; send it again"), {});
      });
    } else {
      jobs_.push_back({Job::Kind::edit, body, nullptr, std::move(answer)});
      sendNext(later);
    }
  }
  runAll(later);
}

void Session::State::resume(const Json& kept, Answer<Json> answer) {
  Later later;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    jobs_.push_back({Job::Kind::resume, kept, nullptr, std::move(answer)});
    sendNext(later);
  }
  runAll(later);
}

Json Session::State::kept() const {
  const std::lock_guard<std::mutex> lock(documentMutex_);
  return {{"revision", revision_},
          {"changedAt", changedAt_},
          {"sceneFault", sceneFault_.has_value()},
          {"document", live::documentJson(document_)},
          {"text", instanceText(document_.scene, document_.material, includeName_)}};
}

void Session::State::keepIn(const std::filesystem::path& file, const Json& beside) {
  const std::lock_guard<std::mutex> lock(documentMutex_);
  keeper_ = std::make_unique<StateWriter>(file, [this, beside] {
    Json state = beside;
    state.update(kept());
    return state;
  });
  keeper_->changed();
}

// Only translates: the scene is returned as JSON and the session's document stays as it is, so no
// lock is needed.
Json Session::State::readText(const std::string& text) const {
  // The shader's declaration is the one include a text may name: nothing
  // handed in reads a file of the server's.
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{includeName_, shippedDeclaration_}});
  decl::Result<decl::Scene> read = decl::parseText(text, "text", resolver, declarations_);
  std::optional<decl::Error> fault;
  if (!read) {
    fault = read.error();
  } else {
    // Attachments can be checked only in a text that parsed; either kind of fault then leaves
    // through the same TextError.
    fault = decl::checkAttachments(read.value());
  }
  if (fault) {
    throw TextError(faultMessage(*fault, "text"), fault->position().line, fault->position().column);
  }
  const decl::Scene& scene = read.value();
  ShadingSetup setup = shading_;
  setup.sceneFile = "text";
  // The material named at the start need not occur in this text, so the choice is made from the
  // text alone.
  setup.material.clear();
  const std::string material = chosenMaterial(scene, setup).name;
  return {{"scene", sceneJson(scene, material)},
          {"text", instanceText(scene, material, includeName_)}};
}

Json Session::State::status() const {
  const LibraryStatus library = library_.status();
  RefinedPass latest = board_.newest();
  std::string stateError;
  std::string renderError;
  RecordHeld record;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    if (keeper_) stateError = keeper_->error();
    if (latest.revision != revision_) {
      // A revision taken whose first pass has not come.
      latest = RefinedPass{};
      latest.revision = revision_;
      latest.target = document_.stage.render.samplesPerPixel;
    }
    renderError = !renderError_.empty()                ? renderError_
                  : workerState_.revision == revision_ ? workerState_.error
                                                       : "";
    record = workerState_.record;
  }
  const auto orNull = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
  return {{"library",
           {{"path", library.path}, {"modified", library.modified}, {"version", library.version}}},
          {"reloadError", orNull(library.reloadError)},
          {"buildError", orNull(library.buildError)},
          {"renderError", orNull(renderError)},
          {"revision", latest.revision},
          {"pass", latest.pass},
          {"samples", latest.samples},
          {"target", latest.target},
          {"mraysPerSecond", latest.megaRaysPerSecond},
          {"done", latest.pass > 0 && latest.samples == latest.target},
          {"record",
           {{"bytes", record.bytes},
            {"budget", recordBudget_},
            {"samples", record.samples},
            {"frameSamples", record.frameSamples}}},
          {"stateError", orNull(stateError)}};
}

void Session::State::askSide(Wire request, const std::function<void(const WorkerReply&)>& handle) {
  const auto answerLater = [this, handle](const std::shared_ptr<WorkerReply>& reply) {
    answers_.post([handle, reply] { handle(*reply); });
  };
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    const char* refused = stopping_                               ? "the session stops"
                          : sideRequests_ >= kMostWaitingRequests ? "too many requests wait for "
                                                                    "the render worker"
                                                                  : nullptr;
    if (refused != nullptr) {
      answerLater(std::make_shared<WorkerReply>(WorkerReply{std::nullopt, refused}));
      return;
    }
    ++sideRequests_;
  }
  worker_->ask(std::move(request), [this, answerLater](WorkerReply reply) {
    {
      const std::lock_guard<std::mutex> lock(documentMutex_);
      --sideRequests_;
    }
    answerLater(std::make_shared<WorkerReply>(std::move(reply)));
  });
}

void Session::State::swatch(const Answer<Image>& answer) {
  askSide({{"kind", "swatch"}}, [answer](const WorkerReply& reply) {
    if (const std::exception_ptr fault = faultOf(reply)) return answer(fault, {});
    Image image;
    try {
      image = imageOfFile(replyFile(reply), reply.message->body);
    } catch (...) {
      return answer(answerFault(), {});
    }
    answer(nullptr, std::move(image));
  });
}

void Session::State::ramp(int width, const Answer<Image>& answer) {
  if (width < 1 || width > kLargestPageSide) {
    answer(
        std::make_exception_ptr(RequestError(
            "width must be a whole number from 1 to " + std::to_string(kLargestPageSide), "width")),
        {});
    return;
  }
  askSide({{"kind", "ramp"}, {"width", width}}, [answer, width](const WorkerReply& reply) {
    if (const std::exception_ptr fault = faultOf(reply)) return answer(fault, {});
    Image image;
    try {
      image = imageOfFile(replyFile(reply), reply.message->body);
      if (image.width != width || image.height != 1) throw WireFault("a ramp of another size");
    } catch (...) {
      return answer(answerFault(), {});
    }
    answer(nullptr, std::move(image));
  });
}

bool Session::State::FacingKey::operator==(const FacingKey& other) const {
  const auto same = [](Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  return objects == other.objects && build == other.build &&
         same(camera.position, other.camera.position) && same(camera.lookAt, other.camera.lookAt) &&
         camera.verticalFovDegrees == other.camera.verticalFovDegrees && width == other.width &&
         height == other.height;
}

void Session::State::facing(const Answer<std::shared_ptr<const FacingRatios>>& answer) {
  FacingKey key;
  std::uint64_t revision = 0;
  std::shared_ptr<const FacingRatios> kept;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    const StageDescription& stage = document_.stage;
    const std::shared_ptr<const LibraryBuild> build = library_.current();
    key = {stage.objects, stage.camera, stage.render.width, stage.render.height,
           build ? build->id : 0};
    revision = revision_;
    if (facing_ && facingKey_ && *facingKey_ == key) kept = facing_;
  }
  if (kept) {
    answers_.post([answer, kept] { answer(nullptr, kept); });
    return;
  }
  askSide({{"kind", "facing"}}, [this, answer, key, revision](const WorkerReply& reply) {
    if (const std::exception_ptr fault = faultOf(reply)) return answer(fault, {});
    std::shared_ptr<const FacingRatios> ratios;
    std::uint64_t computedFor = 0;
    try {
      const Wire& body = reply.message->body;
      const auto width = static_cast<int>(wireInteger(body, "width", 1, kLargestPageSide));
      const auto height = static_cast<int>(wireInteger(body, "height", 1, kLargestPageSide));
      computedFor = body.at("revision").get<std::uint64_t>();
      ratios = std::make_shared<const FacingRatios>(FacingRatios{
          width, height,
          floatsOfFile(replyFile(reply),
                       static_cast<std::size_t>(width) * static_cast<std::size_t>(height))});
    } catch (...) {
      return answer(answerFault(), {});
    }
    // Kept only when computed for the revision asked about: the worker may
    // have gone on to a newer one meanwhile.
    if (computedFor == revision) {
      const std::lock_guard<std::mutex> lock(documentMutex_);
      facingKey_ = key;
      facing_ = ratios;
    }
    answer(nullptr, ratios);
  });
}

void Session::State::watchLibrary() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (
      !watchWake_.wait_for(lock, shading_.libraryWaits.poll, [this] { return watchStopping_; })) {
    lock.unlock();
    if (const std::shared_ptr<const LibraryBuild> build = library_.changedBuild()) {
      Later later;
      {
        const std::lock_guard<std::mutex> document(documentMutex_);
        Job job;
        job.kind = Job::Kind::build;
        job.build = build;
        jobs_.push_back(std::move(job));
        sendNext(later);
      }
      runAll(later);
    }
    lock.lock();
  }
}

Session::Session(const SessionSetup& setup) : state_(std::make_unique<State>(setup)) {}
Session::~Session() = default;
void Session::stop() { state_->stop(); }
Json Session::info() const { return state_->info(); }
Json Session::document() const { return state_->document(); }
void Session::edit(const Json& body, Answer<Json> answer) { state_->edit(body, std::move(answer)); }
Json Session::edit(const Json& body) {
  return awaited<Json>([&](Answer<Json> answer) { state_->edit(body, std::move(answer)); });
}
Json Session::kept() const { return state_->kept(); }
void Session::resume(const Json& kept) {
  awaited<Json>([&](Answer<Json> answer) { state_->resume(kept, std::move(answer)); });
}
void Session::keepIn(const std::filesystem::path& file, const Json& beside) {
  state_->keepIn(file, beside);
}
Json Session::readText(const std::string& text) const { return state_->readText(text); }
Json Session::status() const { return state_->status(); }
void Session::handReleased() { state_->handReleased(); }
std::optional<RefinedPass> Session::passAfter(std::uint64_t revision, int pass,
                                              std::chrono::milliseconds timeout) {
  return state_->passAfter(revision, pass, timeout);
}
void Session::onPass(Refinement::PassListener listener) { state_->onPass(std::move(listener)); }
void Session::swatch(const Answer<Image>& answer) const { state_->swatch(answer); }
Image Session::swatch() const {
  return awaited<Image>([&](const Answer<Image>& answer) { state_->swatch(answer); });
}
void Session::ramp(int width, const Answer<Image>& answer) const { state_->ramp(width, answer); }
Image Session::ramp(int width) const {
  return awaited<Image>([&](const Answer<Image>& answer) { state_->ramp(width, answer); });
}
void Session::facing(const Answer<std::shared_ptr<const FacingRatios>>& answer) const {
  state_->facing(answer);
}
std::shared_ptr<const FacingRatios> Session::facing() const {
  return awaited<std::shared_ptr<const FacingRatios>>(
      [&](const Answer<std::shared_ptr<const FacingRatios>>& answer) { state_->facing(answer); });
}

}  // namespace nqp::live
