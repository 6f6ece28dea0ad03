// The live session behind the page, with no HTTP in it: the document the
// page edits, its revisions and the state file it is kept in, and the watch
// on the library's file, in the server's process; the library itself, the
// document bound to it and the refinement of its picture in the render
// worker's (renderWorker.h), which the session starts and starts again
// when a build takes it down, going on with the last build that did not.
// What needs the library's code (an edit's binding, the swatch, the ramp,
// the facing ratios) is answered asynchronously, once the worker has
// answered, on a thread of the session's; each has a form that waits, for
// callers on no server thread. A server maps requests onto these calls,
// and the exceptions they throw or answer onto statuses, at one place:
//
//   RequestError        bad input, naming the field where one value is at fault
//   TextError           a text that does not read, at its line and column
//   decl::Error         a fault found while binding (its position's file the field)
//   Json::exception     a body that is not JSON, or not of the expected form
//   std::runtime_error  any other refused input (a material without a member)
//   StaleEdit           an edit made on a revision the document has changed since
//   Unavailable         nothing can answer now: the worker starts again, no
//                       build is left that renders, too much waits already
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "preview/base/limits.h"
#include "preview/io/image.h"
#include "preview/live/document.h"
#include "preview/live/refinement.h"
#include "preview/renderer/facingRatio.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/stageDescription.h"

namespace nqp::live {

// An edit made on a revision older than the document's last change, which
// it would undo unseen: refused with the document as it is now.
class StaleEdit : public std::runtime_error {
 public:
  StaleEdit(const std::string& message, Json current)
      : std::runtime_error(message), current_(std::move(current)) {}
  // The document with its "text" and "revision", as document() gives it.
  const Json& current() const { return current_; }

 private:
  Json current_;
};

// How an asynchronous call answers, once: the fault the waiting form would
// throw, or the value.
template <typename T>
using Answer = std::function<void(std::exception_ptr fault, T value)>;

// What a session starts from: the command line's scene, library and stage.
struct SessionSetup {
  ShadingSetup shading;
  StageDescription stage;
  // For the record of the last render's rays, which lets a shading edit be
  // re-shaded rather than traced again; 0 keeps none.
  std::size_t recordBudget = kDefaultRecordMiB << 20;
  // How long the revision of a drag's step waits for the next step after
  // its coarse pass, unless the hand is let go (Refinement::kHandHeld).
  std::chrono::milliseconds handHeld = Refinement::kHandHeld;
  // How quick a re-shade shows its converged picture first
  // (Refinement::kConverged).
  std::chrono::milliseconds converged = Refinement::kConverged;
};

class Session {
 public:
  // Reads the scene, takes the library's build, starts the render worker
  // (the program of setup.shading's probe, in its worker mode), which loads
  // the build and the stage's files, and renders; then watches the
  // library. Throws as the command line does at a fault in the library, the
  // helpers or the stage. A scene file that does not read or bind is no
  // such fault: the session renders the default scene (defaultScene.h) and
  // its document tells of the file's text and fault ("sceneFault") until
  // an edit gives it another one.
  explicit Session(const SessionSetup& setup);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Ends the library watch and the refinement; waiting calls return at once
  // and nothing renders after it.
  void stop();

  // The declarations, helpers, stage choices, limits and curve names.
  Json info() const;
  // The document with its "text" and "revision", and "sceneFault"
  // ({"file", "text", "error", "line", "column"}) while the scene file's
  // fault stands in for it.
  Json document() const;
  // Applies an edit ({"revision"?, "scene"?, "stage"?}) to the document once
  // it binds to the library in use and its pixels stay within the bound of
  // rays; answers {"revision", "text"} and renders the new revision. An edit
  // that names the revision it was made on is refused (StaleEdit) when the
  // document has changed since; one that names none is applied to the
  // document as it is. `"gesture": true` marks a step of a drag still on,
  // whose revision waits for the next step (Refinement::kHandHeld). At any
  // fault the document stays as it was. Edits are taken in the order they
  // come, one at a time.
  void edit(const Json& body, Answer<Json> answer);
  Json edit(const Json& body);
  // The session as its state file keeps it: {"revision", "changedAt" (the
  // revision of the document's last change), "sceneFault" (whether the
  // scene file's fault still stands in for it), "document" (as
  // documentJson() writes it, with the ids), "text"}.
  Json kept() const;
  // Goes on from a session kept() gave in an earlier run: its document
  // applied as an edit is, and its revisions, the next revision one past
  // the kept one with the same document, as after a library reload, so
  // that an edit a page made on the kept revision applies. Throws as
  // edit() does, RequestError for a kept state of another form; at any
  // fault the session stays as it was.
  void resume(const Json& kept);
  // From now on every revision is written to the state file (stateFile.h),
  // the members of `beside` with those of kept(), on a thread of its own,
  // and the last once more at stop(); status() tells of a write that failed.
  void keepIn(const std::filesystem::path& file, const Json& beside);
  // A .mi text read as the scene reader reads a file, with the shader's
  // declaration as its one include: {"scene", "text"}. Throws TextError.
  Json readText(const std::string& text) const;
  // The refinement's state, the library build in use and "stateError", why
  // the state file was not written (null when it was, or none is kept).
  Json status() const;
  // A page's hand let go of a drag: its last revision refines now
  // (Refinement::handReleased).
  void handReleased();

  // The latest pass once it is newer than pass `pass` of `revision`, waiting
  // up to `timeout`; nothing when none came in time (or after stop()).
  std::optional<RefinedPass> passAfter(std::uint64_t revision, int pass,
                                       std::chrono::milliseconds timeout);
  // Tells `listener` of each pass as it is done and of each new revision
  // (Refinement::listen); the pass already done is passAfter(0, 0, 0).
  void onPass(Refinement::PassListener listener);
  // The material's swatch, a band per curve, and its ramp in one row of `width`
  // pixels (1 to kLargestPageSide: RequestError at once otherwise), with
  // the current revision's shaders.
  void swatch(const Answer<Image>& answer) const;
  Image swatch() const;
  void ramp(int width, const Answer<Image>& answer) const;
  Image ramp(int width) const;
  // The facing ratio each pixel's centre looks up (facingRatio.h) on the
  // current stage, camera and image size, with the library in use; kept,
  // and computed again only when one of those changes, not on shading edits.
  void facing(const Answer<std::shared_ptr<const FacingRatios>>& answer) const;
  std::shared_ptr<const FacingRatios> facing() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace nqp::live
