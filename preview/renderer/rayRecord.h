// The rays a render traced, kept so that the next render after an edit of
// shading values alone re-runs the shaders for every sample but answers a
// traced ray from here when its subtree shaded no instance the edit changed
// (rayReplay.h). Kept per tile and sample range, as the passes render them,
// within a memory budget: the samples beyond it are traced as they would be
// with no record, and not recorded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "preview/base/color.h"
#include "preview/base/vec3.h"
#include "preview/renderer/render.h"

namespace nqp {

struct RenderSetup;

// A traced ray and what it brought back, in the order the eye sample traced
// it: every ray is followed by those of its subtree.
struct RecordedRay {
  static constexpr std::uint32_t kPlain = 0xffffffffu;
  static constexpr std::uint32_t kNotGlossy = 0xffffffffu;
  Vec3 origin;
  Vec3 asked;  // the direction as asked for (Ray::asked)
  Rgba color;
  // kPlain for a ray that shaded nothing and traced nothing (it met the
  // environment or the ground), else its RaySubtree's index.
  std::uint32_t subtree = kPlain;
  // Where the direction is the last glossy one made at the hit before the
  // ray: the sampler's draws before it was made, and its shininess, which
  // with the hit make it; kNotGlossy otherwise.
  std::uint32_t glossyDraws = kNotGlossy;
  float shininess = 0.0f;
};

// What the subtree of a ray that shaded something drew on.
struct RaySubtree {
  std::uint32_t drawsBefore = 0;  // the eye sample's sampler draws when the ray started
  std::uint32_t draws = 0;        // the draws its subtree made
  std::uint32_t rays = 0;         // recorded after it, of its subtree
  std::uint32_t shaded = 0;       // record bits of the instances it shaded
};

// The rays of one tile's eye samples in one sample range, pixel by pixel and
// each pixel's samples in order; the first `samples` of them are recorded.
struct RecordedPass {
  std::uint64_t revision = 0;
  SampleRange range;
  std::uint32_t samples = 0;
  std::vector<RecordedRay> rays;
  std::vector<RaySubtree> subtrees;

  std::size_t bytes() const {
    return rays.capacity() * sizeof(RecordedRay) + subtrees.capacity() * sizeof(RaySubtree);
  }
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

  std::uint64_t revision() const { return revision_; }
  std::size_t budget() const { return budget_; }
  // Held by the rays recorded; read from any thread.
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // The recorded rays of the tile and range, to be replaced after the
  // tile's pass (keep()); an empty pass where there are none. Each tile is
  // used by one thread at a time.
  RecordedPass& pass(std::size_t tile, SampleRange range);
  // The record bits of the instances changed since the pass was recorded.
  std::uint32_t changedSince(const RecordedPass& recorded) const;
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
  std::uint64_t revision_ = 0;
  std::uint64_t changedAt_[32] = {};          // per record bit, the last revision that changed it
  std::shared_ptr<const RenderSetup> setup_;  // of the revision, to compare the next with
  std::vector<std::vector<RecordedPass>> tiles_;
};

}  // namespace nqp
