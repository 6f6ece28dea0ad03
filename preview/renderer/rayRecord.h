// The rays a render traced, kept so that the next render after an edit of
// shading values alone re-runs the shaders for every sample but answers a
// traced ray from here when its subtree shaded no instance the edit changed
// (rayReplay.h). Kept per tile and sample range, as the passes render them,
// within a memory budget: the samples beyond it are traced as they would be
// with no record, and not recorded.
//
// A ray is kept by what the next render cannot make again at no cost: the
// color it brought back and, for a glossy ray, the direction the sampler's
// draws made. Its origin is its parent hit's (or the camera's), so a ray is
// known by where its direction came from (DirectionKind); only a direction
// of no known kind is kept to be compared.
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
// it: every ray is followed by those of its subtree. 16 bytes.
struct RecordedRay {
  static constexpr std::uint32_t kPlain = 0x3fffffffu;
  float r = 0.0f, g = 0.0f, b = 0.0f;  // its color; its alpha 1 unless its subtree says
  // The DirectionKind in the top two bits; below them its RaySubtree's
  // index, or kPlain for a ray that brought back an opaque color, shaded
  // nothing, traced nothing and drew nothing (it met the environment or the
  // ground).
  std::uint32_t word = kPlain;

  DirectionKind kind() const { return static_cast<DirectionKind>(word >> 30); }
  std::uint32_t subtree() const { return word & kPlain; }
  bool plain() const { return subtree() == kPlain; }
  void setSubtree(std::uint32_t index) { word = (word & ~kPlain) | index; }
  // Whether the ray keeps a direction in the pass's directions.
  bool keepsDirection() const {
    return kind() == DirectionKind::kGlossy || kind() == DirectionKind::kOther;
  }
};

// What the subtree of a ray that is not plain holds and drew on.
struct RaySubtree {
  std::uint32_t draws = 0;       // the draws its subtree made from the eye sample's sampler
  std::uint32_t rays = 0;        // recorded after it, of its subtree
  std::uint32_t directions = 0;  // kept by those rays
  std::uint32_t shaded = 0;      // record bits of the instances it shaded
  float alpha = 1.0f;            // of its color
  // Of the glossy directions made at its hit, all of them of this one
  // shininess, when `regular`: its children were traced one after another,
  // each glossy one right after its direction was made, and nothing else
  // drew, so that the draws before each child follow from the record.
  float shininess = 0.0f;
  std::uint32_t regular = 1;
};

// The rays of one tile's eye samples in one sample range, pixel by pixel and
// each pixel's samples in order; the first `samples` of them are recorded.
struct RecordedPass {
  std::uint64_t revision = 0;
  SampleRange range;
  std::uint32_t samples = 0;
  std::vector<RecordedRay> rays;
  std::vector<Vec3> directions;  // of the rays that keep one, in their order
  std::vector<RaySubtree> subtrees;

  std::size_t bytes() const {
    return rays.capacity() * sizeof(RecordedRay) + directions.capacity() * sizeof(Vec3) +
           subtrees.capacity() * sizeof(RaySubtree);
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
  // The rays recorded.
  std::uint64_t rays() const { return rays_.load(std::memory_order_relaxed); }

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
  std::atomic<std::uint64_t> samples_{0};
  std::atomic<std::uint64_t> rays_{0};
  std::atomic<std::uint64_t> frameSamples_{0};
  std::uint64_t revision_ = 0;
  std::uint64_t changedAt_[32] = {};          // per record bit, the last revision that changed it
  std::shared_ptr<const RenderSetup> setup_;  // of the revision, to compare the next with
  std::vector<std::vector<RecordedPass>> tiles_;
};

}  // namespace nqp
