#include "preview/live/refinement.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace nqp::live {

Refinement::Refinement() : worker_([this] { work(); }) {}

Refinement::~Refinement() { stop(); }

void Refinement::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    cancel_ = true;
  }
  jobs_.notify_all();
  passes_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Refinement::listen(PassListener listener) {
  const std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void Refinement::start(RenderJob job) {
  PassListener listener;
  RefinedPass started;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    revision_ = job.revision;
    latest_ = RefinedPass{};
    latest_.revision = job.revision;
    latest_.target = job.setup->description.render.samplesPerPixel;
    error_.clear();
    pending_ = std::move(job);
    cancel_ = true;
    listener = listener_;
    started = latest_;
  }
  jobs_.notify_all();
  if (listener) listener(started);
}

bool Refinement::newer(std::uint64_t revision, int pass) const {
  if (latest_.pass == 0) return false;
  return latest_.revision > revision || (latest_.revision == revision && latest_.pass > pass);
}

std::optional<RefinedPass> Refinement::passAfter(std::uint64_t revision, int pass,
                                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!passes_.wait_for(lock, timeout, [&] { return stopping_ || newer(revision, pass); })) {
    return std::nullopt;
  }
  if (!newer(revision, pass)) return std::nullopt;
  return latest_;
}

RefinementStatus Refinement::status() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {revision_, latest_, error_};
}

void Refinement::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobs_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    if (stopping_) return;
    const RenderJob job = std::move(*pending_);
    pending_.reset();
    cancel_ = false;
    lock.unlock();
    try {
      refine(job);
    } catch (const std::exception& e) {
      lock.lock();
      if (job.revision == revision_) error_ = e.what();
      continue;
    }
    lock.lock();
  }
}

void Refinement::refine(const RenderJob& job) {
  const RenderContext& context = job.setup->context;
  const RenderSettings& settings = job.setup->description.render;
  const int target = settings.samplesPerPixel;
  SampleSums sums(settings.width, settings.height);
  std::uint64_t rays = 0;
  double seconds = 0.0;
  int pass = 0;
  for (SampleRange range{0, 1}; range.first < target;
       range = {range.end, std::min(target, 2 * range.end)}) {
    const PassResult done = renderPass(context, settings, range, sums, &cancel_);
    if (done.cancelled) return;
    rays += done.stats.rays;
    seconds += done.seconds;
    publish({job.revision, ++pass, range.end, target,
             seconds > 0.0 ? static_cast<double>(rays) / seconds * 1e-6 : 0.0,
             std::make_shared<const Image>(sums.average(range.end))});
  }
}

void Refinement::publish(const RefinedPass& pass) {
  PassListener listener;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pass.revision != revision_ || cancel_) return;
    latest_ = pass;
    listener = listener_;
  }
  passes_.notify_all();
  if (listener) listener(pass);
}

}  // namespace nqp::live
