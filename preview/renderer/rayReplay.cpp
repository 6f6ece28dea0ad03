/*
 * Answers the rays of one tile's eye samples from its recorded pass where they would come out the
 * same, and records the pass anew along the way. Rays lie in trace order, parent before children,
 * so next_ and end_ bound the stretch of old_ that the current level may use; trace() narrows it
 * to one ray's subtree around shadeRay() and then restores it. Results go over old_ until the
 * sequence of rays differs, then into new_. startEyeSample() and endEyeSample() enclose a sample,
 * and finish() comes last.
 */
#include "preview/renderer/rayReplay.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "preview/base/floatBits.h"
#include "preview/renderer/trace.h"

namespace nqp {

namespace {

bool sameBits(Vec3 a, Vec3 b) {
  return nqp::sameBits(a.x, b.x) && nqp::sameBits(a.y, b.y) && nqp::sameBits(a.z, b.z);
}

template <typename T>
std::size_t bytesOf(const std::vector<T>& values) {
  return values.capacity() * sizeof(T);
}

// A tile's vectors grow by doubling; what a pass leaves unused beyond an
// eighth goes back to the budget.
template <typename T>
std::size_t trimmed(std::vector<T>& values) {
  // With 800 elements, a capacity of 1000 leaves 200 spare, more than 100, and is trimmed; a
  // capacity of 880 leaves 80 and stays.
  const std::size_t spare = values.capacity() - values.size();
  if (spare <= values.size() / 8) return 0;
  values.shrink_to_fit();
  return spare * sizeof(T);
}

}  // namespace

RayReplay::RayReplay(RayRecord& record, std::size_t tile, SampleRange range)
    : record_(record),
      tile_(tile),
      old_(record.pass(tile, range)),
      changed_(record.changedSince(old_)) {
  new_.revision = record.revision();
  new_.range = range;
}

std::uint32_t RayReplay::subtreeRays(const RecordedRay& ray) const {
  return ray.subtree == RecordedRay::kPlain ? 0 : old_.subtrees[ray.subtree].rays;
}

void RayReplay::startEyeSample() {
  currentStart_ = sampleStart_;
  // Where the record has no such sample, the window stays empty and its rays are all traced.
  next_ = end_ = sampleStart_;
  if (started_ < old_.samples) {
    end_ = sampleStart_ + 1 + subtreeRays(old_.rays[sampleStart_]);
    sampleStart_ = end_;
  }
  ++started_;
  glossyDraws_ = RecordedRay::kNotGlossy;
  newSampleRays_ = new_.rays.size();
}

const RecordedRay* RayReplay::recordedEyeRay() const {
  return next_ < end_ ? &old_.rays[next_] : nullptr;
}

void RayReplay::endEyeSample() {
  if (inPlace_ || !recording_) return;
  if (overflowed_) {
    // Only whole eye samples are kept; those after it are not recorded.
    new_.rays.resize(newSampleRays_);
    recording_ = false;
    return;
  }
  ++new_.samples;
}

void RayReplay::leaveInPlace(std::size_t end) {
  inPlace_ = false;
  const std::size_t bytes = end * sizeof(RecordedRay) + bytesOf(old_.subtrees);
  // About as many rays as last time, in one allocation.
  const std::size_t reserved = std::max(end, old_.rays.size());
  if (!record_.take(bytes + (reserved - end) * sizeof(RecordedRay))) {
    recording_ = false;
    return;
  }
  new_.rays.reserve(reserved);
  // Copied rather than moved, because the rest of the pass still looks up its answers in old_.
  new_.rays.assign(old_.rays.begin(), old_.rays.begin() + static_cast<std::ptrdiff_t>(end));
  // Reserves the capacity charged above through bytesOf(), since bytes are later given back by
  // capacity too.
  new_.subtrees.reserve(old_.subtrees.capacity());
  new_.subtrees = old_.subtrees;
  // The current sample is started but not yet whole; endEyeSample() counts it.
  new_.samples = started_ - 1;
  newSampleRays_ = currentStart_;
}

void RayReplay::compactSubtrees() {
  std::size_t referred = 0;
  for (const RecordedRay& ray : new_.rays) referred += ray.subtree != RecordedRay::kPlain ? 1 : 0;
  // The compact vector is charged before the larger one is given back, as both exist for a while.
  // If it does not fit, the unreferred entries simply stay.
  if (referred == new_.subtrees.size() || !record_.take(referred * sizeof(RaySubtree))) return;
  std::vector<RaySubtree> compact;
  compact.reserve(referred);
  for (RecordedRay& ray : new_.rays) {
    if (ray.subtree == RecordedRay::kPlain) continue;
    compact.push_back(new_.subtrees[ray.subtree]);
    ray.subtree = static_cast<std::uint32_t>(compact.size() - 1);
  }
  record_.give(bytesOf(new_.subtrees));
  new_.subtrees = std::move(compact);
}

void RayReplay::finish() {
  if (inPlace_) {
    // Every eye sample of the tile was traced, so all of it is this revision's.
    old_.revision = new_.revision;
    return;
  }
  if (!recording_ && new_.samples == 0) new_.rays.clear();
  compactSubtrees();
  record_.give(trimmed(new_.rays) + trimmed(new_.subtrees));
  // Overwrites the pass that old_ refers to, so the record can answer nothing for this tile after
  // it. Trimming comes first because keep() leaves the new bytes charged as they are.
  record_.keep(tile_, std::move(new_));
}

template <typename T>
bool RayReplay::roomFor(std::vector<T>& values) {
  if (values.size() < values.capacity()) return true;
  const std::size_t grown = std::max<std::size_t>(64, 2 * values.capacity());
  // Only the growth is charged: going from 64 to 128 elements takes 64 more from the budget.
  if (!record_.take((grown - values.capacity()) * sizeof(T))) return false;
  values.reserve(grown);
  return true;
}

void RayReplay::noteGlossy(std::uint32_t draws, float shininess) {
  glossyDraws_ = draws;
  shininess_ = shininess;
}

const Vec3* RayReplay::recalledGlossy() const {
  // Relies on noteGlossy() having run for this direction; next_ is not moved, since trace() will
  // look up the same ray.
  if (next_ >= end_) return nullptr;
  const RecordedRay& ray = old_.rays[next_];
  if (ray.glossyDraws != glossyDraws_ || !sameBits(ray.shininess, shininess_)) return nullptr;
  return &ray.asked;
}

const RecordedRay* RayReplay::recalled(const Ray& ray, std::uint32_t drawsBefore) {
  if (next_ >= end_) return nullptr;
  const RecordedRay& recorded = old_.rays[next_];
  // Moves on even when the ray turns out to differ, so that its next sibling is compared with the
  // next recorded sibling. A ray at 10 with 4 rays under it leaves next_ at 15.
  next_ += 1 + subtreeRays(recorded);
  if (!sameBits(recorded.origin, ray.origin) || !sameBits(recorded.asked, ray.asked)) {
    return nullptr;
  }
  if (recorded.subtree != RecordedRay::kPlain) {
    const RaySubtree& subtree = old_.subtrees[recorded.subtree];
    // A subtree that drew nothing does not depend on the sampler's position, so a different draw
    // count before it does no harm.
    if (subtree.draws != 0 && subtree.drawsBefore != drawsBefore) return nullptr;
  }
  return &recorded;
}

void RayReplay::copySubtree(std::size_t first) {
  const std::size_t end = first + 1 + subtreeRays(old_.rays[first]);
  for (std::size_t i = first; i < end; ++i) {
    RecordedRay copy = old_.rays[i];
    if (copy.subtree != RecordedRay::kPlain) {
      if (!roomFor(new_.subtrees)) {
        overflowed_ = true;
        return;
      }
      new_.subtrees.push_back(old_.subtrees[copy.subtree]);
      // The entry sits at another index in new_. The ray count inside it is relative and needs no
      // change.
      copy.subtree = static_cast<std::uint32_t>(new_.subtrees.size() - 1);
    }
    if (!roomFor(new_.rays)) {
      overflowed_ = true;
      return;
    }
    new_.rays.push_back(copy);
  }
}

void RayReplay::writeSubtree(RecordedRay& ray, std::vector<RaySubtree>& subtrees,
                             const RaySubtree& subtree) {
  const bool plain = subtree.shaded == 0 && subtree.rays == 0 && subtree.draws == 0;
  if (plain) {
    ray.subtree = RecordedRay::kPlain;
  } else if (ray.subtree != RecordedRay::kPlain) {
    subtrees[ray.subtree] = subtree;
  } else if (roomFor(subtrees)) {
    ray.subtree = static_cast<std::uint32_t>(subtrees.size());
    subtrees.push_back(subtree);
  } else {
    overflowed_ = true;
  }
}

void RayReplay::close(std::size_t slot, Rgba color, const RaySubtree& subtree,
                      std::size_t childrenEnd) {
  if (inPlace_) {
    RecordedRay& ray = old_.rays[slot];
    const bool wasPlain = ray.subtree == RecordedRay::kPlain;
    const bool plain = subtree.shaded == 0 && subtree.rays == 0 && subtree.draws == 0;
    // Overwriting needs the same number of rays below, or the later ones would shift, and the same
    // plainness, since a plain ray has no subtree entry to write to.
    if (wasPlain == plain && subtreeRays(ray) == subtree.rays) {
      ray.color = color;
      if (!plain) old_.subtrees[ray.subtree] = subtree;
      return;
    }
    // Fewer rays under it than before: the old ones end after the new.
    leaveInPlace(childrenEnd);
  }
  if (!writing()) return;
  RecordedRay& ray = new_.rays[slot];
  ray.color = color;
  writeSubtree(ray, new_.subtrees, subtree);
}

Rgba RayReplay::trace(const PathContext& path, const Ray& ray) {
  const std::uint32_t drawsBefore = path.sampler.draws();
  const std::uint32_t glossyDraws = glossyDraws_;
  const float shininess = shininess_;
  // The note belongs to this ray alone; left standing, it would also mark the first ray traced
  // below it.
  glossyDraws_ = RecordedRay::kNotGlossy;
  const std::size_t position = next_;  // this ray's, while the rays stand as the old ones
  const std::size_t outerEnd = end_;
  std::size_t subtreeNext = 0;
  std::size_t subtreeEnd = 0;
  const RecordedRay* recorded = recalled(ray, drawsBefore);
  if (recorded != nullptr) {
    const RaySubtree* subtree =
        recorded->subtree == RecordedRay::kPlain ? nullptr : &old_.subtrees[recorded->subtree];
    const std::uint32_t shaded = subtree != nullptr ? subtree->shaded : 0;
    if ((shaded & changed_) == 0) {
      // Later draws of the eye sample must come out as if the subtree had been traced.
      if (subtree != nullptr) path.sampler.skip(subtree->draws);
      shaded_ |= shaded;
      if (!inPlace_ && writing()) copySubtree(position);
      return recorded->color;
    }
    // Traced again; its own subtree's rays may still be answered.
    subtreeNext = position + 1;
    // `subtree` is not null here: a plain ray has no shaded bits and has returned above.
    subtreeEnd = subtreeNext + subtree->rays;
  } else if (inPlace_) {
    leaveInPlace(position);
  }

  std::size_t slot = position;
  if (!inPlace_ && writing()) {
    if (roomFor(new_.rays)) {
      slot = new_.rays.size();
      new_.rays.push_back({ray.origin, ray.asked, {}, RecordedRay::kPlain, glossyDraws, shininess});
    } else {
      overflowed_ = true;
    }
  }
  const std::size_t outerNext = next_;
  const std::uint32_t outerShaded = shaded_;
  next_ = subtreeNext;
  end_ = subtreeEnd;
  // Collects the bits of this subtree alone; they are merged into the outer ray's afterwards.
  shaded_ = 0;
  const Rgba color = shadeRay(path, ray);
  const std::uint32_t shaded = shaded_;
  const std::size_t childrenEnd = next_;
  next_ = outerNext;
  end_ = outerEnd;
  shaded_ = outerShaded | shaded;
  glossyDraws_ = RecordedRay::kNotGlossy;

  // In place, the children used the old rays from slot + 1 up to childrenEnd: slot 10 and
  // childrenEnd 15 make 4 rays. If a child left in place, the slot still holds, because the copied
  // rays keep their indices, and the size of new_.rays marks the end.
  const std::size_t written = inPlace_ ? childrenEnd : new_.rays.size();
  const RaySubtree subtree{drawsBefore, path.sampler.draws() - drawsBefore,
                           static_cast<std::uint32_t>(written - slot - 1), shaded};
  close(slot, color, subtree, childrenEnd);
  return color;
}

}  // namespace nqp
