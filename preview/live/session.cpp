#include "preview/live/session.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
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
#include "preview/live/requestError.h"
#include "preview/live/stateWriter.h"
#include "preview/renderer/rampReflectionShader.h"
#include "preview/renderer/rayBound.h"
#include "preview/renderer/swatch.h"

namespace nqp::live {

namespace {

constexpr const char* kDocumentName = "the document";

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
  if (!body.is_object() || !body.contains("gesture")) return false;
  if (!body["gesture"].is_boolean()) {
    throw RequestError("gesture must be true (a step of a drag) or false", "gesture");
  }
  return body["gesture"].get<bool>();
}

}  // namespace

// A scene file that does not read (or bind): its text, for the page to
// show and mend, and its first fault.
struct SceneFault {
  std::string file;
  std::string text;
  std::string error;  // "line:column: what"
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
  Json edit(const Json& body);
  Json kept() const;
  void resume(const Json& kept);
  void keepIn(const std::filesystem::path& file, const Json& beside);
  Json readText(const std::string& text) const;
  Json status() const;
  std::optional<RefinedPass> passAfter(std::uint64_t revision, int pass,
                                       std::chrono::milliseconds timeout) {
    return refinement_.passAfter(revision, pass, timeout);
  }
  void onPass(Refinement::PassListener listener) { refinement_.listen(std::move(listener)); }
  void handReleased() { refinement_.handReleased(); }
  Image swatch() const;
  Image ramp(int width) const;
  std::shared_ptr<const FacingRatios> facing() const;

 private:
  // What the kept facing ratios were computed for.
  struct FacingKey {
    std::shared_ptr<const Stage> stage;
    std::shared_ptr<const ShaderLibrary> library;
    CameraSettings camera;
    int width = 0;
    int height = 0;
    bool operator==(const FacingKey& other) const;
  };
  // A text in the scene syntax after the include of the shader's
  // declaration, read with the declarations known.
  decl::Scene sceneOfText(const std::string& text, const std::string& name) const;
  std::shared_ptr<const BoundShaders> bind(const Document& document,
                                           std::shared_ptr<const ShaderLibrary> library) const;
  // The document rendered with the shaders, on the current setup's stage
  // while the document's objects stay the same; under documentMutex_.
  std::shared_ptr<const RenderSetup> setUp(const Document& document,
                                           std::shared_ptr<const BoundShaders> shaders) const;
  // The setup of the current revision, kept alive for a call however the
  // document changes meanwhile.
  std::shared_ptr<const RenderSetup> current() const;
  // The document with the changes applied, bound and checked, and its
  // render set up; the document as it was at any fault.
  std::pair<Document, std::shared_ptr<const RenderSetup>> applied(const Json& changes) const;
  // The edited document and its setup as the current revision, rendered
  // and kept; under documentMutex_.
  void adopt(Document edited, std::shared_ptr<const RenderSetup> setup, bool handMoving);
  // The document's refinement from scratch, and the state file told;
  // under documentMutex_.
  void startRendering(bool handMoving = false);
  // The scene file read and bound, or its fault kept and the default scene
  // in its place; the shaders bound to the scene the document holds.
  std::shared_ptr<const BoundShaders> readScene();
  decl::Scene defaultScene() const;
  Json currentJson() const;  // document(), under documentMutex_
  void watchLibrary();

  ShadingSetup shading_;
  LiveLibrary library_;
  std::string includeName_;
  decl::Scene declarations_;  // what a text given to readText() is read with
  std::string shippedDeclaration_;
  StageChoices choices_;
  StageFiles files_;  // read at the start: no edit names a file

  mutable std::mutex documentMutex_;
  Document document_;
  std::uint64_t revision_ = 0;
  // The revision of the document's last change (a library reload renders a
  // new revision of the same document).
  std::uint64_t changedAt_ = 0;
  std::optional<SceneFault> sceneFault_;
  std::shared_ptr<const RenderSetup> setup_;
  Refinement refinement_;
  // Writes each revision to the session's state file, once one is named.
  std::unique_ptr<StateWriter> keeper_;

  mutable std::mutex facingMutex_;
  mutable std::optional<FacingKey> facingKey_;
  mutable std::shared_ptr<const FacingRatios> facing_;

  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool stopping_ = false;
  std::thread watcher_;  // last: started once everything it uses is there
};

Session::State::State(const SessionSetup& setup)
    : shading_(setup.shading),
      library_(setup.shading),
      refinement_(setup.recordBudget, setup.handHeld, setup.converged) {
  includeName_ = library_.current()->declarationFile().filename().string();
  const std::optional<std::string> shipped = decl::fileText(library_.current()->declarationFile());
  shippedDeclaration_ = shipped.value_or("");
  std::shared_ptr<const BoundShaders> shaders = readScene();
  document_.ids = completedIds(document_.scene, {}, {});

  StageDescription& stage = document_.stage;
  stage = setup.stage;
  stage.render.width = std::min(stage.render.width, kLargestPageSide);
  stage.render.height = std::min(stage.render.height, kLargestPageSide);
  files_ = readStageFiles(stage);
  choices_.mesh = stage.objects.object == "mesh";
  choices_.exr = stage.environment.kind == "exr";

  setup_ = setUp(document_, std::move(shaders));
  startRendering();
  watcher_ = std::thread([this] { watchLibrary(); });
}

std::shared_ptr<const BoundShaders> Session::State::readScene() {
  const std::string file = shading_.sceneFile.string();
  try {
    decl::Scene scene = readShadingScene(shading_);
    document_.material = chosenMaterial(scene, shading_).name;
    declarations_.declarations = scene.declarations;
    document_.scene = std::move(scene);
    return bind(document_, library_.current());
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
  return bind(document_, library_.current());
}

decl::Scene Session::State::defaultScene() const {
  const decl::FileIncludeResolver files(shading_.includeDirectories);
  decl::Result<decl::Scene> helpers = decl::parseFile(shading_.helpersFile, files);
  if (!helpers) throw helpers.error();
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{includeName_, shippedDeclaration_}});
  decl::Result<decl::Scene> scene =
      decl::parseText(kDefaultSceneText, "the default scene", resolver, helpers.value());
  if (!scene) throw scene.error();
  return std::move(scene).value();
}

void Session::State::stop() {
  {
    const std::lock_guard<std::mutex> lock(watchMutex_);
    stopping_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  refinement_.stop();
  // Nothing changes now: the last revision is written before the end.
  if (keeper_) keeper_->stop();
}

std::shared_ptr<const BoundShaders> Session::State::bind(
    const Document& document, std::shared_ptr<const ShaderLibrary> library) const {
  ShadingSetup setup = shading_;
  setup.sceneFile = kDocumentName;
  setup.material = document.material;
  return std::make_shared<const BoundShaders>(document.scene, std::move(library), setup);
}

std::shared_ptr<const RenderSetup> Session::State::setUp(
    const Document& document, std::shared_ptr<const BoundShaders> shaders) const {
  return std::make_shared<const RenderSetup>(
      setUpRender(document.stage, files_, std::move(shaders), setup_.get()));
}

std::shared_ptr<const RenderSetup> Session::State::current() const {
  const std::lock_guard<std::mutex> lock(documentMutex_);
  return setup_;
}

void Session::State::startRendering(bool handMoving) {
  refinement_.start({revision_, setup_, handMoving});
  if (keeper_) keeper_->changed();
}

void Session::State::watchLibrary() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (!watchWake_.wait_for(lock, shading_.libraryWaits.poll, [this] { return stopping_; })) {
    lock.unlock();
    if (const std::optional<LibraryBuild> build = library_.changedBuild()) {
      const std::lock_guard<std::mutex> document(documentMutex_);
      try {
        setup_ = setUp(document_, bind(document_, build->library));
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

Json Session::State::edit(const Json& body) {
  const std::lock_guard<std::mutex> lock(documentMutex_);
  Json changes = body;
  const bool handMoving = gestureOf(body);
  if (changes.is_object()) changes.erase("gesture");
  if (const std::optional<std::uint64_t> madeOn = revisionOf(body)) {
    if (*madeOn > revision_) {
      throw RequestError("revision " + std::to_string(*madeOn) + " is newer than the current " +
                             std::to_string(revision_),
                         "revision");
    }
    if (*madeOn < changedAt_) {
      throw StaleEdit("the document changed at revision " + std::to_string(changedAt_) +
                          ", after revision " + std::to_string(*madeOn) + " this edit was made on",
                      currentJson());
    }
    changes.erase("revision");
  }
  auto [edited, setup] = applied(changes);
  // The same scene sent again mends nothing.
  if (live::documentJson(edited)["scene"] != live::documentJson(document_)["scene"]) {
    sceneFault_.reset();
  }
  ++revision_;
  changedAt_ = revision_;
  adopt(std::move(edited), std::move(setup), handMoving);
  return {{"revision", revision_},
          {"text", instanceText(document_.scene, document_.material, includeName_)}};
}

std::pair<Document, std::shared_ptr<const RenderSetup>> Session::State::applied(
    const Json& changes) const {
  Document edited = document_;
  applyDocumentJson(changes, choices_, kRampReflectionName, edited);
  std::shared_ptr<const BoundShaders> shaders = bind(edited, library_.current());
  const double rays = raysPerPixelBound(shaders->material(), edited.stage.render.samplesPerPixel,
                                        edited.stage.depth, edited.stage.sampleFalloff);
  if (!(rays <= kMostRaysPerPixel)) {
    char message[200];
    std::snprintf(message, sizeof(message),
                  "a pixel may cost up to %.3g eye and reflection rays, more than %.0e: lower "
                  "samples, samplesPerPixel or depth",
                  rays, kMostRaysPerPixel);
    throw RequestError(message);
  }
  std::shared_ptr<const RenderSetup> setup = setUp(edited, std::move(shaders));
  return {std::move(edited), std::move(setup)};
}

void Session::State::adopt(Document edited, std::shared_ptr<const RenderSetup> setup,
                           bool handMoving) {
  document_ = std::move(edited);
  setup_ = std::move(setup);
  startRendering(handMoving);
}

Json Session::State::kept() const {
  const std::lock_guard<std::mutex> lock(documentMutex_);
  return {{"revision", revision_},
          {"changedAt", changedAt_},
          {"sceneFault", sceneFault_.has_value()},
          {"document", live::documentJson(document_)},
          {"text", instanceText(document_.scene, document_.material, includeName_)}};
}

void Session::State::resume(const Json& kept) {
  // Pages count revisions in doubles, exact up to 2^53.
  constexpr std::uint64_t kLastRevision = (std::uint64_t{1} << 53) - 2;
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
  const bool faultStands = kept.value("sceneFault", Json(false)) == true;
  const std::lock_guard<std::mutex> lock(documentMutex_);
  auto [resumed, setup] = applied(kept["document"]);
  // A run of the same document, as after a library reload: the revision
  // before it is the one pages hold.
  revision_ = revision + 1;
  changedAt_ = changedAt;
  if (!faultStands) sceneFault_.reset();
  adopt(std::move(resumed), std::move(setup), false);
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
    fault = decl::checkAttachments(read.value());
  }
  if (fault) {
    throw TextError(faultMessage(*fault, "text"), fault->position().line, fault->position().column);
  }
  const decl::Scene& scene = read.value();
  ShadingSetup setup = shading_;
  setup.sceneFile = "text";
  setup.material.clear();
  const std::string material = chosenMaterial(scene, setup).name;
  return {{"scene", sceneJson(scene, material)},
          {"text", instanceText(scene, material, includeName_)}};
}

Json Session::State::status() const {
  const LibraryStatus library = library_.status();
  const RefinementStatus refinement = refinement_.status();
  const RefinedPass& latest = refinement.latest;
  std::string stateError;
  {
    const std::lock_guard<std::mutex> lock(documentMutex_);
    if (keeper_) stateError = keeper_->error();
  }
  return {{"library",
           {{"path", library.path}, {"modified", library.modified}, {"version", library.version}}},
          {"reloadError", library.reloadError.empty() ? Json() : Json(library.reloadError)},
          {"renderError", refinement.error.empty() ? Json() : Json(refinement.error)},
          {"revision", refinement.revision},
          {"pass", latest.pass},
          {"samples", latest.samples},
          {"target", latest.target},
          {"mraysPerSecond", latest.megaRaysPerSecond},
          {"done", latest.pass > 0 && latest.samples == latest.target},
          {"record",
           {{"bytes", refinement.recordBytes},
            {"budget", refinement.recordBudget},
            {"samples", refinement.recordSamples},
            {"frameSamples", refinement.frameSamples}}},
          {"stateError", stateError.empty() ? Json() : Json(stateError)}};
}

Image Session::State::swatch() const {
  const std::shared_ptr<const RenderSetup> setup = current();
  return renderSwatch(setup->shaders->material(), *setup->environment, kSwatchWidth,
                      kSwatchBandHeight);
}

Image Session::State::ramp(int width) const {
  if (width < 1 || width > kLargestPageSide) {
    throw RequestError("width must be a whole number from 1 to " + std::to_string(kLargestPageSide),
                       "width");
  }
  const std::shared_ptr<const RenderSetup> setup = current();
  return renderRamp(setup->shaders->material(), *setup->environment, width);
}

bool Session::State::FacingKey::operator==(const FacingKey& other) const {
  const auto same = [](Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  return stage == other.stage && library == other.library &&
         same(camera.position, other.camera.position) && same(camera.lookAt, other.camera.lookAt) &&
         camera.verticalFovDegrees == other.camera.verticalFovDegrees && width == other.width &&
         height == other.height;
}

decl::Scene Session::State::sceneOfText(const std::string& text, const std::string& name) const {
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{includeName_, shippedDeclaration_}});
  decl::Result<decl::Scene> read =
      decl::parseText("$include \"" + includeName_ + "\"\n" + text, name, resolver, declarations_);
  if (!read) throw read.error();
  return std::move(read).value();
}

std::shared_ptr<const FacingRatios> Session::State::facing() const {
  const std::shared_ptr<const RenderSetup> setup = current();
  const RenderSettings& size = setup->description.render;
  FacingKey key{setup->stage, library_.current(), setup->description.camera, size.width,
                size.height};
  const std::lock_guard<std::mutex> lock(facingMutex_);
  if (facing_ && facingKey_ && *facingKey_ == key) return facing_;
  const std::string name = "the identity ramp";
  ShadingSetup chosen = shading_;
  chosen.sceneFile = name;
  chosen.material = "facing ratio";
  const BoundShaders identity(sceneOfText(kIdentityRampInstance, name), key.library, chosen);
  facing_ = std::make_shared<const FacingRatios>(
      facingRatios(setup->context, identity.material(), size.width, size.height));
  facingKey_ = std::move(key);
  return facing_;
}

Session::Session(const SessionSetup& setup) : state_(std::make_unique<State>(setup)) {}
Session::~Session() = default;
void Session::stop() { state_->stop(); }
Json Session::info() const { return state_->info(); }
Json Session::document() const { return state_->document(); }
Json Session::edit(const Json& body) { return state_->edit(body); }
Json Session::kept() const { return state_->kept(); }
void Session::resume(const Json& kept) { state_->resume(kept); }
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
Image Session::swatch() const { return state_->swatch(); }
Image Session::ramp(int width) const { return state_->ramp(width); }
std::shared_ptr<const FacingRatios> Session::facing() const { return state_->facing(); }

}  // namespace nqp::live
