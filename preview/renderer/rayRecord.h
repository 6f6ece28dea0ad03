// The rays a render traced, kept so that the next render after an edit of
// shading values alone re-runs the shaders for every sample but answers a
// traced ray from here when its subtree shaded no instance the edit changed
// (rayReplay.h). Kept per tile and sample range, as the passes render them,
// within a memory budget: the samples beyond it are traced as they would be
// with no record, and not recorded.
//
// A ray is kept by what the next render cannot make again at no cost: the
// color it brought back, for a glossy ray the direction the sampler's draws
// made, and where it hit an object that wears the shader, that hit, so that
// a re-shade runs the shader there again without tracing the ray. Its
// origin is its parent hit's (or the camera's), so a ray is known by where
// its direction came from (DirectionKind); only a direction of no known
// kind is kept to be compared.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "preview/renderer/render.h"

namespace nqp {

struct RenderSetup;

// The rays of one tile's eye samples in one sample range, pixel by pixel and
// each pixel's samples in order, as recordedRay.h lays them out; the first
// `samples` of them are recorded, whole pixels.
struct RecordedPass {
  std::uint64_t revision = 0;
  SampleRange range;
  std::uint32_t samples = 0;
  std::vector<unsigned char> bytes;
  // The tile's pixels (a bit each, row by row) whose samples [0, range.end)
  // all met nothing that wears the shader, recorded or not: such a pixel's
  // sums do not change while the record stands, and it is recorded as its sum.
  std::uint32_t plainPixels = 0;

  std::size_t memory() const { return bytes.capacity(); }
};

class RayRecord {
 public:
  explicit RayRecord(std::size_t budgetBytes) : budget_(budgetBytes) {}
  RayRecord(const RayRecord&) = delete;
  RayRecord& operator=(const RayRecord&) = delete;

  // Before the passes of a revision: the rays recorded stay where only the
  // values of instances changed since (changedInstances()), and are
  // forgotten at any other change. Not while a pass renders.
  void startRevision(std::uint64_t revision, std::shared_ptr<const RenderSetup> setup);
  // Before passes that re-shade every ray kept as though each instance had
  // changed, the setup as it stands: a re-shade timed as a whole, whose
  // picture is the last one's. `revision` is one of its own, later than the
  // last revision's and earlier than the next's.
  void startReshadeOfAll(std::uint64_t revision);
  // Whether a revision of the setup would re-shade every sample of its
  // frame from the record: it would keep the rays, and holds all of the
  // frame's. Changes nothing, so that it may be asked before a coarse pass
  // and the record forgotten only after it.
  bool reshadesWhole(const RenderSetup& setup) const;

  std::uint64_t revision() const { return revision_; }
  std::size_t budget() const { return budget_; }
  // Held by the rays recorded; read from any thread.
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // The eye samples recorded, and those of the revision's whole frame.
  std::uint64_t samples() const { return samples_.load(std::memory_order_relaxed); }
  std::uint64_t frameSamples() const { return frameSamples_.load(std::memory_order_relaxed); }
  // The rays recorded, counted one by one; not while a pass renders.
  std::uint64_t countRays() const;

  // The recorded rays of the tile and range, to be replaced after the
  // tile's pass (keep()); an empty pass where there are none. Each tile is
  // used by one thread at a time.
  RecordedPass& pass(std::size_t tile, SampleRange range);
  // The record bits of the instances changed since the pass was recorded.
  std::uint32_t changedSince(const RecordedPass& recorded) const;
  // The tile's pixels whose samples before the range all met nothing that
  // wears the shader (RecordedPass::plainPixels), as far as the record
  // knows: all of them before the first sample.
  std::uint32_t plainBefore(std::size_t tile, SampleRange range) const;
  // Replaces the tile's recorded pass of the same range.
  void keep(std::size_t tile, RecordedPass recorded);

  // Takes `bytes` of the budget for rays about to be recorded; false when
  // they do not fit. give() hands bytes back.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { bytes_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  void forget();

  std::size_t budget_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::uint64_t> samples_{0};
  std::atomic<std::uint64_t> frameSamples_{0};
  std::uint64_t revision_ = 0;
  std::uint64_t changedAt_[32] = {};          // per record bit, the last revision that changed it
  std::shared_ptr<const RenderSetup> setup_;  // of the revision, to compare the next with
  std::vector<std::vector<RecordedPass>> tiles_;
};

}  // namespace nqp
