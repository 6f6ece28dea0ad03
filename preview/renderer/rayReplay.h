// Tracing one tile's eye samples through the record of the last render: a
// ray that the record holds as the same ray (the same kind of direction
// from the same hit, the same direction where one is kept, and the same
// draws before it) and whose subtree shaded no instance changed since
// brings back the recorded color, and the sampler moves on as that subtree
// moved it; any other ray is traced, its subtree answered from the record as
// far as it holds. A glossy direction that the same hit makes from the same
// draws and shininess is answered too. Either way every answer is the one
// tracing gives, bit for bit. The rays of this render are recorded: where
// they stand as the old ones did (only the colors of rays traced again
// change), over the old ones; from the first that does not, in a new copy
// that replaces the old at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "preview/renderer/pathContext.h"
#include "preview/renderer/rayRecord.h"
#include "preview/renderer/tileTracer.h"

namespace nqp {

class RayReplay : public TileTracer {
 public:
  RayReplay(RayRecord& record, std::size_t tile, SampleRange range);
  RayReplay(const RayReplay&) = delete;
  RayReplay& operator=(const RayReplay&) = delete;

  // An eye sample's ray and sampler are made only when it is traced: the
  // camera, the image size and the sample count are the recorded render's
  // (a change of any forgets the record).
  Rgba traceEyeSample(const RenderContext& render, ShadingStats& stats,
                      const EyeSample& sample) override;
  Rgba traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                       DirectionKind kind) override;
  Vec3 glossyDirection(const PathContext& path, const SurfacePoint& surface,
                       float shininess) override;
  void noteShaded(std::uint32_t recordBit) override { level_.shaded |= recordBit; }
  // After the tile's last eye sample: its rays replace the recorded ones.
  void finish();

 private:
  static constexpr std::uint32_t kNoGlossy = 0xffffffffu;

  // The ray being shaded: what the old record holds of its children, and
  // what this render's children have done so far.
  struct Level {
    // Its old children: the rays [next, end), their directions from
    // directionNext, and the draws before the next of them, which follow
    // from the record where the old ray was `regular` (`recalls`).
    std::size_t next = 0;
    std::size_t end = 0;
    std::size_t directionNext = 0;
    std::uint32_t recordedDraws = 0;
    bool recalls = false;
    float shininess = 0.0f;
    // This render's: the instances its subtree shaded, the draws before its
    // next child, the draws when a glossy direction was made and not yet
    // traced, and whether its children stay regular (RaySubtree).
    std::uint32_t shaded = 0;
    std::uint32_t draws = 0;
    std::uint32_t glossyAt = kNoGlossy;
    float madeShininess = 0.0f;
    bool shininessMade = false;
    bool regular = true;
  };

  // The old ray in the level's next place and its subtree, when it is the
  // same ray; moves the level past it either way.
  struct Recalled {
    const RecordedRay* ray = nullptr;
    const RaySubtree* subtree = nullptr;
  };
  Recalled recalled(DirectionKind kind, const Vec3* asked, std::uint32_t drawsBefore);
  void endEyeSample();
  // The ray of the kind, made only when it is traced.
  template <typename MakeRay>
  Rgba follow(const PathContext& path, DirectionKind kind, const Vec3* asked, MakeRay makeRay);
  const RaySubtree* subtreeOf(const RecordedRay& ray) const {
    return ray.plain() ? nullptr : &old_.subtrees[ray.subtree()];
  }
  void noteChild(DirectionKind kind, std::uint32_t drawsBefore);
  bool writing() const { return recording_ && !overflowed_; }
  // Room for one more element, taken from the budget as the vector grows.
  template <typename T>
  bool roomFor(std::vector<T>& values);
  void copySubtree(std::size_t first, std::size_t firstDirection);
  // The rays from `end` (and directions from `directionEnd`) on no longer
  // stand as the old ones: the old ones before, brought up to date over
  // themselves, start the new copy.
  void leaveInPlace(std::size_t end, std::size_t directionEnd);
  // Writes the traced ray's color and subtree at its slot, in place while
  // the subtree stands as the old one did (the children's old rays end at
  // `childrenEnd`, their directions at `childrenDirections`).
  void close(std::size_t slot, Rgba color, const RaySubtree& subtree, std::size_t childrenEnd,
             std::size_t childrenDirections);
  void writeSubtree(RecordedRay& ray, std::vector<RaySubtree>& subtrees, const RaySubtree& subtree);
  // The new copy's subtrees, only those its rays refer to.
  void compactSubtrees();

  RayRecord& record_;
  std::size_t tile_;
  RecordedPass& old_;
  std::uint32_t changed_;  // instances changed since old_ was recorded
  std::uint32_t started_ = 0;
  // Where the next eye sample's rays and directions start in old_, and the
  // current one's.
  std::size_t sampleStart_ = 0;
  std::size_t sampleDirections_ = 0;
  std::size_t currentStart_ = 0;
  std::size_t currentDirections_ = 0;
  Level level_;
  RecordedPass new_;
  // Where the current eye sample's rays and directions start in new_.
  std::size_t newSampleRays_ = 0;
  std::size_t newSampleDirections_ = 0;
  bool inPlace_ = true;      // the rays stand as the old ones so far
  bool recording_ = true;    // within the budget
  bool overflowed_ = false;  // the current eye sample's rays outgrew it
};

// A pass's tiles traced through the record: each with its RayReplay.
class Reshading : public TileTracing {
 public:
  explicit Reshading(RayRecord& record) : record_(record) {}
  void traceTile(std::size_t tile, SampleRange range,
                 const std::function<void(TileTracer&)>& work) override;

 private:
  RayRecord& record_;
};

}  // namespace nqp
