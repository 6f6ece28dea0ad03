#include "preview/live/refinement.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "preview/renderer/rayReplay.h"
#include "preview/renderer/render.h"
#include "preview/stage/camera.h"

namespace nqp::live {

namespace {

// How many times the bound a re-shade may have taken last for the next to
// be tried first (Refinement::kConverged).
constexpr double kTriedWithin = 2.0;
// How many re-shades foretold slower than that go untried before the next
// is tried all the same.
constexpr int kUntriedAtMost = 3;

}  // namespace

Refinement::Refinement(std::size_t recordBudget, std::chrono::milliseconds handHeld,
                       std::chrono::milliseconds converged)
    : handHeld_(handHeld),
      converged_(std::chrono::duration<double>(converged).count()),
      record_(recordBudget),
      worker_([this] { work(); }) {}

Refinement::~Refinement() { stop(); }

void Refinement::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    cancel_ = true;
  }
  jobs_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Refinement::listen(PassListener listener) {
  const std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

// The caller holds mutex_. Pass 0 marks a revision with nothing to show yet, so passAfter() keeps
// waiting, and the new revision_ makes publish() drop passes of older jobs.
RefinedPass Refinement::announce(const RenderJob& job) {
  revision_ = job.revision;
  latest_ = RefinedPass{};
  latest_.revision = job.revision;
  latest_.target = job.setup->description.render.samplesPerPixel;
  error_.clear();
  return latest_;
}

void Refinement::start(RenderJob job) {
  PassListener listener;
  std::optional<RefinedPass> started;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // A running coarse pass ends first and is shown; the worker announces
    // the job after it.
    if (!coarseRunning_) {
      started = announce(job);
      cancel_ = true;
    }
    const Clock::time_point now = Clock::now();
    // Worked out before released_ is cleared: a release reported just ahead of this edit still
    // spares it the wait, but does not carry over to the next one.
    wait_ = waitAfterCoarse(job.handMoving, now - lastStart_ < kFastEdits);
    released_ = false;
    lastStart_ = now;
    pending_ = std::move(job);
    listener = listener_;
  }
  jobs_.notify_all();
  // Called after the lock is gone, so that a listener may call back into this object.
  if (listener && started) listener(*started);
}

RefinementStatus Refinement::status() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  RefinementStatus status;
  status.recordBytes = record_.bytes();
  status.recordBudget = record_.budget();
  status.recordSamples = record_.samples();
  status.frameSamples = record_.frameSamples();
  if (!pending_ || pending_->revision == revision_) {
    status.revision = revision_;
    status.latest = latest_;
    status.error = error_;
    return status;
  }
  // A job waiting for a coarse pass to end is the latest revision already.
  status.revision = pending_->revision;
  status.latest.revision = pending_->revision;
  status.latest.target = pending_->setup->description.render.samplesPerPixel;
  return status;
}

void Refinement::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobs_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    if (stopping_) return;
    const RenderJob job = std::move(*pending_);
    pending_.reset();
    // start() may have set this to end the previous job; left set, it would cancel the new one
    // too. Clearing it and setting coarseRunning_ under one lock leaves no gap in which an edit
    // could cancel the coarse pass.
    cancel_ = false;
    std::optional<RefinedPass> started;
    // start() has already announced the job unless a coarse pass was running then.
    if (job.revision != revision_) started = announce(job);
    // Until the job's first picture: whatever comes first is shown.
    coarseRunning_ = true;
    const PassListener listener = listener_;
    lock.unlock();
    if (listener && started) listener(*started);
    try {
      refine(job);
    } catch (const std::exception& e) {
      lock.lock();
      coarseRunning_ = false;
      // A failure of a job that has since been replaced is not reported. The worker goes on to the
      // next job either way, with the lock held as the loop expects.
      if (job.revision == revision_) error_ = e.what();
      continue;
    }
    lock.lock();
  }
}

bool Refinement::showCoarse(const RenderJob& job) {
  const RenderSettings& full = job.setup->description.render;
  RenderSettings settings = full;
  settings.width = std::max(1, (full.width + 3) / 4);
  settings.height = std::max(1, (full.height + 3) / 4);
  settings.samplesPerPixel = 1;
  // The same view through a smaller image: the camera's frame, and so the
  // camera-space shading, stay the same.
  const Camera camera(job.setup->description.camera, settings.width, settings.height);
  RenderContext context = job.setup->context;
  context.camera = &camera;
  SampleSums sums(settings.width, settings.height);
  const PassResult done = renderPass(context, settings, {0, 1}, sums, &cancel_);
  if (done.cancelled) {
    const std::lock_guard<std::mutex> lock(mutex_);
    coarseRunning_ = false;
    return false;
  }
  return showFirst(
      {job.revision, 1, 0, full.samplesPerPixel,
       done.seconds > 0.0 ? static_cast<double>(done.stats.rays) / done.seconds * 1e-6 : 0.0, true,
       std::make_shared<const Image>(sums.average(1))});
}

bool Refinement::showFirst(const RefinedPass& pass) {
  PassListener listener;
  bool latest = false;
  {
    // Published under the same lock that lets an edit call passes off
    // again, so that no edit drops the pass it let end.
    const std::lock_guard<std::mutex> lock(mutex_);
    coarseRunning_ = false;
    if (stopping_) return false;
    latest_ = pass;
    latest = !pending_.has_value();
    listener = listener_;
  }
  if (listener) listener(pass);
  return latest;
}

std::chrono::milliseconds Refinement::waitAfterCoarse(bool handMoving, bool editsComeFast) const {
  if (released_) return std::chrono::milliseconds{0};
  if (handMoving) return handHeld_;
  return editsComeFast ? kSettle : std::chrono::milliseconds{0};
}

void Refinement::handReleased() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  jobs_.notify_all();
}

bool Refinement::superseded() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wait_.count() > 0) {
    // Gives further edits time to arrive before the costly passes begin; a release, a new job or
    // stop() ends the wait early.
    jobs_.wait_for(lock, wait_, [this] { return stopping_ || released_ || pending_.has_value(); });
  }
  return stopping_ || pending_.has_value();
}

namespace {

// The sample ranges of a revision's passes: 1, 1, 2, 4, ... up to the target.
std::vector<SampleRange> passRanges(int target) {
  std::vector<SampleRange> ranges;
  for (SampleRange range{0, 1}; range.first < target;
       range = {range.end, std::min(target, 2 * range.end)}) {
    ranges.push_back(range);
  }
  return ranges;
}

// The revisions the record is told of: two for each of the jobs', the
// second for a re-shade timed after the job (Refinement::timeReshade).
std::uint64_t recordRevision(std::uint64_t revision) { return 2 * revision; }

}  // namespace

void Refinement::refine(const RenderJob& job) {
  RenderContext context = job.setup->context;
  // With no budget the passes render as with no record at all, rather than
  // each ray trying for room that is never there.
  const bool reshadesWhole = record_.budget() > 0 && record_.reshadesWhole(*job.setup);
  // What the last re-shade took tells of the next only while the record
  // stands as it did.
  if (!reshadesWhole) reshadeSeconds_ = firstPassSeconds_ = foretoldSeconds_ = 0.0;
  // A re-shade is tried where the last was foretold to take up to twice the
  // bound, and after kUntriedAtMost that were not tried: its first pass
  // foretells it afresh, so that one slowed by other work on the cores does
  // not keep the next from showing its converged picture, nor a drag from
  // ever trying one again (its coarse passes render no first pass).
  bool converging = reshadesWhole && converged_ > 0.0 &&
                    (foretoldSeconds_ <= kTriedWithin * converged_ || untried_ >= kUntriedAtMost);
  untried_ = converging || !reshadesWhole ? 0 : untried_ + 1;
  if (!converging && (!showCoarse(job) || superseded())) return;
  // After the coarse pass: a record forgotten takes a while to give back.
  Reshading reshading(record_);
  if (record_.budget() > 0) {
    record_.startRevision(recordRevision(job.revision), job.setup);
    context.tracing = &reshading;
  }
  const RenderSettings& settings = job.setup->description.render;
  const int target = settings.samplesPerPixel;
  SampleSums sums(settings.width, settings.height);
  const std::vector<SampleRange> ranges = passRanges(target);
  std::uint64_t rays = 0;
  double seconds = 0.0;
  double firstPass = 0.0;
  int pass = 1;
  for (auto next = ranges.begin(); next != ranges.end();) {
    // A re-shade that its first pass foretells quick renders the rest at
    // once: no picture is shown before the last, and the threads meet once.
    const auto end = converging && next != ranges.begin() ? ranges.end() : next + 1;
    const PassResult done = renderPasses(context, settings, {next, end}, sums, &cancel_);
    if (done.cancelled) return;
    if (next == ranges.begin()) {
      firstPass = done.seconds;
      if (reshadesWhole) foretoldSeconds_ = foretold(firstPass, target);
    }
    rays += done.stats.rays;
    seconds += done.seconds;
    pass += static_cast<int>(end - next);
    next = end;
    const SampleRange range = *(end - 1);
    if (converging && range.end < target) {
      if (foretoldSeconds_ <= converged_) continue;
      // Slower than a converged picture may be: the coarse pass first, as
      // for an edit that re-traces.
      converging = false;
      if (!showCoarse(job) || superseded()) return;
    }
    const RefinedPass refined{job.revision,
                              pass,
                              range.end,
                              target,
                              seconds > 0.0 ? static_cast<double>(rays) / seconds * 1e-6 : 0.0,
                              false,
                              std::make_shared<const Image>(sums.average(range.end))};
    if (converging) {
      // Rendered as the next converged re-shade will be: it foretells that.
      reshadeSeconds_ = seconds;
      firstPassSeconds_ = firstPass;
      showFirst(refined);
    } else {
      publish(refined);
    }
  }
  if (reshadeSeconds_ == 0.0 && record_.budget() > 0 && record_.reshadesWhole(*job.setup)) {
    timeReshade(job, ranges);
  }
}

double Refinement::foretold(double firstPass, int target) const {
  // The last timed re-shade, as much longer or shorter as its first pass
  // was than this one (a pass's own start and end weigh on the first, a
  // sixteenth of the samples); the samples' share of the time where none
  // was timed.
  return reshadeSeconds_ > 0.0 && firstPassSeconds_ > 0.0
             ? reshadeSeconds_ * firstPass / firstPassSeconds_
             : firstPass * target;
}

void Refinement::timeReshade(const RenderJob& job, const std::vector<SampleRange>& ranges) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ || stopping_) return;
  }
  RenderContext context = job.setup->context;
  Reshading reshading(record_);
  record_.startReshadeOfAll(recordRevision(job.revision) + 1);
  context.tracing = &reshading;
  const RenderSettings& settings = job.setup->description.render;
  SampleSums sums(settings.width, settings.height);
  const PassResult first =
      renderPasses(context, settings, {ranges.begin(), ranges.begin() + 1}, sums, &cancel_);
  if (first.cancelled) return;
  double seconds = first.seconds;
  if (ranges.size() > 1) {
    const PassResult rest =
        renderPasses(context, settings, {ranges.begin() + 1, ranges.end()}, sums, &cancel_);
    if (rest.cancelled) return;
    seconds += rest.seconds;
  }
  reshadeSeconds_ = foretoldSeconds_ = seconds;
  firstPassSeconds_ = first.seconds;
}

void Refinement::publish(const RefinedPass& pass) {
  PassListener listener;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pass.revision != revision_ || cancel_) return;
    latest_ = pass;
    listener = listener_;
  }
  if (listener) listener(pass);
}

}  // namespace nqp::live
