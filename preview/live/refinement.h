// Progressive refinement of the shader ball: first a coarse pass (a
// quarter of the size each way, one sample, for the eye only: it never
// enters the sums), then passes of 1, 1, 2, 4, ... samples per pixel,
// summed up to the target count, each published as the average of the
// samples so far. At the target the image is the one the command line
// renders with the same settings, bit for bit (SampleSums).
// The passes at the stage's size record their rays, and those of a revision
// that changes only what instances read re-shade from them (rayReplay.h).
// Where the record holds every sample of the frame and a re-shade is
// foretold to take no longer than kConverged (by the last one timed: once
// a record is made, the record re-shaded whole and unshown to time it), a
// revision shows no coarse pass and waits for no hand: it re-shades all its
// passes and shows the converged picture first, taken as a coarse pass is
// (it ends and is shown whatever edit comes meanwhile). A re-shade whose
// first pass foretells more (an edit that moves rays) shows its coarse pass
// then and goes on as any other.
// While a hand drags (the page marks a drag's edits, and edits that come
// fast are taken as one), a revision waits after its coarse pass before it
// refines: the next edit comes within the wait, no stage-size pass stands
// on the socket between the page and the next edit's coarse one, and the
// cores stay free for the server and the browser that carry the picture to
// the page and the edit back. The hand let go (the page tells) ends the
// wait at once.
// One revision renders at a time. A new one lets a running coarse pass end
// and be published, so that edits coming faster than passes still show a
// picture each time one ends; any other running pass it calls off within a
// few tiles, and no later pass of a superseded revision is published.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "preview/io/image.h"
#include "preview/renderer/rayRecord.h"
#include "preview/renderer/renderSetup.h"

namespace nqp::live {

// What one revision of the document renders: everything its passes need,
// built before (setUpRender()), so that a job starts with its first pass.
struct RenderJob {
  std::uint64_t revision = 0;
  std::shared_ptr<const RenderSetup> setup;
  bool handMoving = false;  // the edit is a step of a drag, more to come
};

struct RefinedPass {
  std::uint64_t revision = 0;
  int pass = 0;     // 1 for the first
  int samples = 0;  // per pixel so far; 0 for the coarse pass
  int target = 0;
  double megaRaysPerSecond = 0.0;  // of the revision's passes so far
  bool coarse = false;             // smaller than the stage, to be drawn scaled up
  std::shared_ptr<const Image> image;
};

struct RefinementStatus {
  std::uint64_t revision = 0;
  RefinedPass latest;           // of this revision; pass 0 before the first
  std::string error;            // why the revision could not be rendered, if it could not
  std::size_t recordBytes = 0;  // held by the record of the rays traced
  std::size_t recordBudget = 0;
  std::uint64_t recordSamples = 0;  // the eye samples it holds
  std::uint64_t frameSamples = 0;   // of the frame it was last started for
};

class Refinement {
 public:
  // Edits this close together come from a hand that moves; after its coarse
  // pass a revision then waits up to kSettle for the next.
  static constexpr std::chrono::milliseconds kFastEdits{100};
  static constexpr std::chrono::milliseconds kSettle{25};
  // An edit the page marks as a step of a drag (the drag's first one too)
  // waits longer, for the next step or for the page to tell of the hand let
  // go: a hand held still refines after it.
  static constexpr std::chrono::milliseconds kHandHeld{150};
  // A re-shade this quick shows its converged picture instead of a coarse
  // pass: about two frames of the page.
  static constexpr std::chrono::milliseconds kConverged{40};

  // Passes at the stage's size record their rays in at most `recordBudget`
  // bytes, and the next revision's answer from them what its edit cannot
  // have changed (rayRecord.h). `handHeld` is kHandHeld but where a test
  // needs a wait that only an edit or a release ends.
  // `converged` is kConverged but where a test needs a re-shade always or
  // never taken as quick (0: never).
  explicit Refinement(std::size_t recordBudget, std::chrono::milliseconds handHeld = kHandHeld,
                      std::chrono::milliseconds converged = kConverged);
  ~Refinement();
  Refinement(const Refinement&) = delete;
  Refinement& operator=(const Refinement&) = delete;

  // Renders the job from now on, calling off the running one.
  void start(RenderJob job);
  // The hand that made the last edits has let go: the revision waiting for
  // another edit refines now, and the next edit comes on its own.
  void handReleased();

  RefinementStatus status() const;

  // Told of each pass as it is published, and of each revision as it starts
  // (as its pass 0), so that a server can answer those waiting for a pass
  // without holding a thread for them. Called from the refinement's thread
  // or from the one that starts a revision, outside the refinement's lock,
  // and so not always in order: the listener keeps the newest it is told
  // of. It must return quickly and not call the refinement. Set before the
  // first pass it is to hear of; the pass already there is status().latest.
  using PassListener = std::function<void(const RefinedPass&)>;
  void listen(PassListener listener);

  // Calls the running pass off, wakes every waiter and ends the worker;
  // nothing renders after it.
  void stop();

 private:
  void work();
  void refine(const RenderJob& job);
  // Renders the job's coarse pass and publishes it; whether the job is still
  // the latest after it.
  bool showCoarse(const RenderJob& job);
  // Publishes the revision's first picture, which no edit calls off; whether
  // the job is still the latest after it.
  bool showFirst(const RefinedPass& pass);
  // How long a job's revision waits after its coarse pass for the next;
  // under the lock, before released_ is reset for it.
  std::chrono::milliseconds waitAfterCoarse(bool handMoving, bool editsComeFast) const;
  // Whether a newer job has come, after the moment a revision waits for one
  // while edits come fast or a hand moves.
  bool superseded();
  // Makes the job the latest revision, its pass 0 for the listener; under
  // the lock.
  RefinedPass announce(const RenderJob& job);
  // Publishes the pass unless its revision has been superseded.
  void publish(const RefinedPass& pass);
  // What a re-shade of the whole record whose first pass took `firstPass`
  // seconds takes to the target's samples, foretold from the last one timed.
  double foretold(double firstPass, int target) const;
  // Where no re-shade of the record stands timed: re-shades it whole as a
  // converged picture is rendered (its first pass, then the rest at once),
  // the picture unshown, to time it; any new job calls it off.
  void timeReshade(const RenderJob& job, const std::vector<SampleRange>& ranges);

  mutable std::mutex mutex_;
  std::condition_variable jobs_;  // a job is pending, or stopping
  std::optional<RenderJob> pending_;
  std::uint64_t revision_ = 0;  // the latest job's
  RefinedPass latest_;
  std::string error_;
  PassListener listener_;
  bool stopping_ = false;
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds handHeld_;
  double converged_;  // seconds, kConverged's
  Clock::time_point lastStart_;
  std::chrono::milliseconds wait_{0};  // the latest job's, after its coarse pass
  bool released_ = false;              // the hand let go since the last job started
  bool coarseRunning_ = false;         // the worker renders a first picture, not to be called off
  std::atomic<bool> cancel_{false};
  RayRecord record_;  // the worker's alone, but for its size
  // What the worker's last re-shade of the whole record took, rendered as a
  // converged picture is, and its first pass, in seconds; 0 while none has
  // been timed since the record stood.
  double reshadeSeconds_ = 0.0;
  double firstPassSeconds_ = 0.0;
  // What the last re-shade of the whole record was foretold to take, by its
  // first pass; 0 before the first.
  double foretoldSeconds_ = 0.0;
  int untried_ = 0;  // re-shades of the whole record in a row not tried as converged
  std::thread worker_;
};

}  // namespace nqp::live
