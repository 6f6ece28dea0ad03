// Progressive refinement of the shader ball: passes of 1, 1, 2, 4, ...
// samples per pixel, summed up to the target count, each pass published as
// the average of the samples so far. At the target the image is the one the
// command line renders with the same settings, bit for bit (SampleSums).
// One revision renders at a time; a new one calls the running pass off
// within a few tiles, and no pass of a superseded revision is published.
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

#include "preview/io/image.h"
#include "preview/renderer/renderSetup.h"

namespace nqp::live {

// What one revision of the document renders: everything its passes need,
// built before (setUpRender()), so that a job starts with its first pass.
struct RenderJob {
  std::uint64_t revision = 0;
  std::shared_ptr<const RenderSetup> setup;
};

struct RefinedPass {
  std::uint64_t revision = 0;
  int pass = 0;     // 1 for the first
  int samples = 0;  // per pixel so far
  int target = 0;
  double megaRaysPerSecond = 0.0;  // of the revision's passes so far
  std::shared_ptr<const Image> image;
};

struct RefinementStatus {
  std::uint64_t revision = 0;
  RefinedPass latest;  // of this revision; pass 0 before the first
  std::string error;   // why the revision could not be rendered, if it could not
};

class Refinement {
 public:
  Refinement();
  ~Refinement();
  Refinement(const Refinement&) = delete;
  Refinement& operator=(const Refinement&) = delete;

  // Renders the job from now on, calling off the running one.
  void start(RenderJob job);

  // The latest pass of the latest revision once it is newer than pass
  // `pass` of `revision` (later revisions are newer), waiting up to
  // `timeout`; nothing when none came in time.
  std::optional<RefinedPass> passAfter(std::uint64_t revision, int pass,
                                       std::chrono::milliseconds timeout);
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
  // Publishes the pass unless its revision has been superseded.
  void publish(const RefinedPass& pass);
  bool newer(std::uint64_t revision, int pass) const;

  mutable std::mutex mutex_;
  std::condition_variable jobs_;    // a job is pending, or stopping
  std::condition_variable passes_;  // a pass is published, or stopping
  std::optional<RenderJob> pending_;
  std::uint64_t revision_ = 0;  // the latest job's
  RefinedPass latest_;
  std::string error_;
  PassListener listener_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

}  // namespace nqp::live
