/*
 * Walks the recorded rays of a tile in step with the new render and answers a ray from them when
 * its kind, draws and direction match and nothing changed was shaded under it; the others are
 * shaded again. Rays lie parent first, with the descendants right after, and level_ holds the
 * cursor among the children of the ray being shaded. As long as the new rays fit the old places
 * they are written over them; at the first that does not, the part done so far is copied to a new
 * pass and the rest appended. Eye samples must come in their recorded order, and finish() after
 * the last.
 */
#include "preview/renderer/rayReplay.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "preview/base/floatBits.h"
#include "preview/renderer/trace.h"
#include "preview/stage/reflectionDirections.h"

namespace nqp {

namespace {

template <typename T>
std::size_t bytesOf(const std::vector<T>& values) {
  // Capacity, not size, since the budget is charged for what is allocated.
  return values.capacity() * sizeof(T);
}

// A tile's vectors grow by doubling; what a pass leaves unused beyond an
// eighth goes back to the budget.
template <typename T>
std::size_t trimmed(std::vector<T>& values) {
  // With 800 values in room for 1000, the spare 200 exceeds 100 and is returned; with 900, the
  // spare 100 is within 112 and stays.
  const std::size_t spare = values.capacity() - values.size();
  if (spare <= values.size() / 8) return 0;
  values.shrink_to_fit();
  return spare * sizeof(T);
}

bool keepsDirection(DirectionKind kind) {
  // A ray of these kinds has one entry in the directions, so the direction cursor must move by
  // this same test whenever the ray cursor passes a ray.
  return kind == DirectionKind::kGlossy || kind == DirectionKind::kOther;
}

// A subtree that the ray's own slot says all of: none.
bool plainSubtree(const RaySubtree& subtree) {
  // These are the values a reader assumes for a ray without an entry: no draws to skip, no rays to
  // step over, an alpha of 1. Bits are compared so that even a slightly different alpha gets its
  // entry.
  return subtree.shaded == 0 && subtree.rays == 0 && subtree.draws == 0 &&
         subtree.directions == 0 && sameBits(subtree.alpha, 1.0f);
}

}  // namespace

void Reshading::traceTile(std::size_t tile, SampleRange range,
                          const std::function<void(TileTracer&)>& work) {
  RayReplay replay(record_, tile, range);
  work(replay);
  replay.finish();
}

// changed_ is taken against the revision the old rays were recorded at, before finish() moves that
// revision on.
RayReplay::RayReplay(RayRecord& record, std::size_t tile, SampleRange range)
    : record_(record),
      tile_(tile),
      old_(record.pass(tile, range)),
      changed_(record.changedSince(old_)) {
  new_.revision = record.revision();
  new_.range = range;
}

void RayReplay::endEyeSample() {
  if (inPlace_ || !recording_) return;
  // A vector could not grow partway through this sample, so its rays are incomplete. Subtree
  // entries it added may stay behind; compactSubtrees() drops those that no ray refers to.
  if (overflowed_) {
    // Only whole eye samples are kept; those after it are not recorded.
    new_.rays.resize(newSampleRays_);
    new_.directions.resize(newSampleDirections_);
    recording_ = false;
    return;
  }
  ++new_.samples;
}

// Goes over from overwriting the old pass to filling a new one. What lies before `end` is already
// this revision's and is copied to the same positions, so slots that callers hold remain right.
// The old rays stay readable for further answers.
void RayReplay::leaveInPlace(std::size_t end, std::size_t directionEnd) {
  inPlace_ = false;
  // About as many rays as last time, in one allocation.
  const std::size_t rays = std::max(end, old_.rays.size());
  const std::size_t directions = std::max(directionEnd, old_.directions.size());
  // All the room is claimed before anything is reserved. If it does not fit, the tile is still
  // rendered, but finish() replaces its record with an empty pass.
  if (!record_.take(rays * sizeof(RecordedRay) + directions * sizeof(Vec3) +
                    bytesOf(old_.subtrees))) {
    recording_ = false;
    return;
  }
  new_.rays.reserve(rays);
  new_.rays.assign(old_.rays.begin(), old_.rays.begin() + static_cast<std::ptrdiff_t>(end));
  new_.directions.reserve(directions);
  new_.directions.assign(old_.directions.begin(),
                         old_.directions.begin() + static_cast<std::ptrdiff_t>(directionEnd));
  new_.subtrees.reserve(old_.subtrees.capacity());
  // Copied whole, since the copied rays refer to entries by index.
  new_.subtrees = old_.subtrees;
  // started_ already counts the sample under way: leaving during the fifth gives 4, and
  // endEyeSample() adds the fifth once it is complete.
  new_.samples = started_ - 1;
  newSampleRays_ = currentStart_;
  newSampleDirections_ = currentDirections_;
}

void RayReplay::compactSubtrees() {
  std::size_t referred = 0;
  for (const RecordedRay& ray : new_.rays) referred += ray.plain() ? 0 : 1;
  // Old and compacted entries exist side by side for a moment, so the new room is taken before the
  // old is given back. Without that room the unreferenced entries just stay.
  if (referred == new_.subtrees.size() || !record_.take(referred * sizeof(RaySubtree))) return;
  std::vector<RaySubtree> compact;
  compact.reserve(referred);
  for (RecordedRay& ray : new_.rays) {
    if (ray.plain()) continue;
    // Entries end up in the order of their rays, each ray's index rewritten to match.
    compact.push_back(new_.subtrees[ray.subtree()]);
    ray.setSubtree(static_cast<std::uint32_t>(compact.size() - 1));
  }
  record_.give(bytesOf(new_.subtrees));
  new_.subtrees = std::move(compact);
}

void RayReplay::finish() {
  // The old pass already holds the new colors, so only its revision moves on and keep() is not
  // needed.
  if (inPlace_) {
    // Every eye sample of the tile was traced, so all of it is this revision's.
    old_.revision = new_.revision;
    return;
  }
  if (!recording_ && new_.samples == 0) {
    new_.rays.clear();
    new_.directions.clear();
  }
  compactSubtrees();
  // Trimmed before keep(), because the record later gives back whatever capacity the pass has
  // then.
  record_.give(trimmed(new_.rays) + trimmed(new_.directions) + trimmed(new_.subtrees));
  // This puts the new pass in the old one's place, so the old rays must not be read afterwards.
  record_.keep(tile_, std::move(new_));
}

template <typename T>
bool RayReplay::roomFor(std::vector<T>& values) {
  if (values.size() < values.capacity()) return true;
  // Room goes from 0 to 64, then 128, 256 and so on; only the increase is charged. On refusal the
  // vector is left as it was.
  const std::size_t grown = std::max<std::size_t>(64, 2 * values.capacity());
  if (!record_.take((grown - values.capacity()) * sizeof(T))) return false;
  values.reserve(grown);
  return true;
}

Vec3 RayReplay::glossyDirection(const PathContext& path, const SurfacePoint& surface,
                                float shininess) {
  const std::uint32_t draws = path.sampler.draws();
  // This render's children stay regular while each glossy direction is
  // made right where the last child ended, all of one shininess.
  if (level_.glossyAt != kNoGlossy || draws != level_.draws ||
      (level_.shininessMade && !sameBits(shininess, level_.madeShininess))) {
    level_.regular = false;
  }
  level_.glossyAt = draws;
  level_.madeShininess = shininess;
  level_.shininessMade = true;
  // The direction the same hit made from the same draws and shininess.
  if (level_.recalls && level_.next < level_.end) {
    const RecordedRay& next = old_.rays[level_.next];
    // The cursor stays where it is: the ray that follows this direction is the one to move past
    // the recorded child.
    if (next.kind() == DirectionKind::kGlossy && draws == level_.recordedDraws &&
        sameBits(shininess, level_.shininess)) {
      // Leaves the sampler where the two draws below would, so that all later draws are the same
      // either way.
      path.sampler.skip(2);
      return old_.directions[level_.directionNext];
    }
  }
  const float u1 = path.sampler.nextFloat();
  const float u2 = path.sampler.nextFloat();
  return nqp::glossyDirection(surface.incoming, surface.normal, surface.geometricNormal, shininess,
                              u1, u2);
}

void RayReplay::noteChild(DirectionKind kind, std::uint32_t drawsBefore) {
  const bool glossy = kind == DirectionKind::kGlossy;
  // If the last child ended at draw 6, a glossy ray must have had its direction made at 6 and
  // start at 8; any other kind must start at 6 with no direction pending.
  const bool madeRightBefore =
      glossy ? level_.glossyAt == level_.draws : level_.glossyAt == kNoGlossy;
  if (!madeRightBefore || drawsBefore != level_.draws + (glossy ? 2u : 0u)) level_.regular = false;
}

RayReplay::Recalled RayReplay::recalled(DirectionKind kind, const Vec3* asked,
                                        std::uint32_t drawsBefore) {
  if (level_.next >= level_.end) return {};
  const RecordedRay& recorded = old_.rays[level_.next];
  const RaySubtree* subtree = subtreeOf(recorded);
  const std::size_t direction = level_.directionNext;
  // The cursors move past the recorded child and its descendants even when it turns out not to
  // match, so the next child meets the next sibling: from 10, with 4 rays below, to 15.
  level_.next += 1 + (subtree != nullptr ? subtree->rays : 0);
  level_.directionNext +=
      (recorded.keepsDirection() ? 1 : 0) + (subtree != nullptr ? subtree->directions : 0);
  // The direction's two draws come before the child, its subtree's after: a glossy child recorded
  // from draw 6 with 4 draws below starts at 8 and ends at 12.
  const std::uint32_t recordedBefore =
      level_.recordedDraws + (recorded.kind() == DirectionKind::kGlossy ? 2u : 0u);
  level_.recordedDraws = recordedBefore + (subtree != nullptr ? subtree->draws : 0);
  if (!level_.recalls || recorded.kind() != kind || drawsBefore != recordedBefore) return {};
  // asked is null for an eye ray, but the kinds are equal by now and an eye ray keeps no
  // direction, so it is not read then.
  if (recorded.keepsDirection() && !sameBits(old_.directions[direction], *asked)) return {};
  return {&recorded, subtree};
}

// Appends a recorded ray and all its descendants to the new pass. Their counts are relative and
// can be copied as they are; only the subtree indices change. If room runs out midway, the partial
// copy is cut off at the end of the eye sample.
void RayReplay::copySubtree(std::size_t first, std::size_t firstDirection) {
  const RaySubtree* top = subtreeOf(old_.rays[first]);
  const std::size_t end = first + 1 + (top != nullptr ? top->rays : 0);
  const std::size_t directionEnd = firstDirection + (old_.rays[first].keepsDirection() ? 1 : 0) +
                                   (top != nullptr ? top->directions : 0);
  for (std::size_t i = first; i < end; ++i) {
    RecordedRay copy = old_.rays[i];
    if (!copy.plain()) {
      if (!roomFor(new_.subtrees)) {
        overflowed_ = true;
        return;
      }
      new_.subtrees.push_back(old_.subtrees[copy.subtree()]);
      copy.setSubtree(static_cast<std::uint32_t>(new_.subtrees.size() - 1));
    }
    if (!roomFor(new_.rays)) {
      overflowed_ = true;
      return;
    }
    new_.rays.push_back(copy);
  }
  for (std::size_t i = firstDirection; i < directionEnd; ++i) {
    if (!roomFor(new_.directions)) {
      overflowed_ = true;
      return;
    }
    new_.directions.push_back(old_.directions[i]);
  }
}

void RayReplay::writeSubtree(RecordedRay& ray, std::vector<RaySubtree>& subtrees,
                             const RaySubtree& subtree) {
  // An entry the ray had before is left unreferenced here, for compactSubtrees() to drop.
  if (plainSubtree(subtree)) {
    ray.setSubtree(RecordedRay::kPlain);
  } else if (!ray.plain()) {
    // The ray's existing entry is reused, so shading it again does not add one.
    subtrees[ray.subtree()] = subtree;
  } else if (roomFor(subtrees)) {
    ray.setSubtree(static_cast<std::uint32_t>(subtrees.size()));
    subtrees.push_back(subtree);
  } else {
    overflowed_ = true;
  }
}

void RayReplay::close(std::size_t slot, Rgba color, const RaySubtree& subtree,
                      std::size_t childrenEnd, std::size_t childrenDirections) {
  if (inPlace_) {
    RecordedRay& ray = old_.rays[slot];
    const RaySubtree* was = subtreeOf(ray);
    const bool plain = plainSubtree(subtree);
    // Overwriting works only if the ray takes the same places as before: an entry where it had
    // one, and equal counts of rays and directions below it. Otherwise the rays after it would no
    // longer be found. Color, alpha and draws may differ.
    if ((was == nullptr) == plain &&
        (was == nullptr || (was->rays == subtree.rays && was->directions == subtree.directions))) {
      ray.r = color.r;
      ray.g = color.g;
      ray.b = color.b;
      if (!plain) old_.subtrees[ray.subtree()] = subtree;
      return;
    }
    // Fewer rays under it than before: the old ones end after the new.
    leaveInPlace(childrenEnd, childrenDirections);
  }
  // Asked again, since leaveInPlace() may just have found no room and ended the recording.
  if (!writing()) return;
  RecordedRay& ray = new_.rays[slot];
  ray.r = color.r;
  ray.g = color.g;
  ray.b = color.b;
  writeSubtree(ray, new_.subtrees, subtree);
}

template <typename MakeRay>
Rgba RayReplay::follow(const PathContext& path, DirectionKind kind, const Vec3* asked,
                       MakeRay makeRay) {
  // Read after a glossy direction's own two draws, so the subtree's draws count only what is drawn
  // under the ray.
  const std::uint32_t drawsBefore = path.sampler.draws();
  noteChild(kind, drawsBefore);
  // The most common answer first: a plain ray (the environment or the
  // ground) that the record holds as this one.
  if (level_.recalls && level_.next < level_.end) {
    const RecordedRay& recorded = old_.rays[level_.next];
    const std::uint32_t recordedBefore =
        level_.recordedDraws + (kind == DirectionKind::kGlossy ? 2u : 0u);
    // Being plain, the ray shaded nothing and drew nothing under it, so neither changed_ nor the
    // sampler needs a look.
    if (recorded.plain() && recorded.kind() == kind && drawsBefore == recordedBefore &&
        (!keepsDirection(kind) || sameBits(old_.directions[level_.directionNext], *asked))) {
      if (!inPlace_ && writing()) copySubtree(level_.next, level_.directionNext);
      level_.next += 1;
      level_.directionNext += keepsDirection(kind) ? 1 : 0;
      level_.recordedDraws = recordedBefore;
      level_.draws = drawsBefore;
      level_.glossyAt = kNoGlossy;
      return {recorded.r, recorded.g, recorded.b, 1.0f};
    }
  }
  // This ray's places, while the rays stand as the old ones.
  const std::size_t position = level_.next;
  const std::size_t directionPosition = level_.directionNext;
  const Recalled old = recalled(kind, asked, drawsBefore);
  Level children;
  children.draws = drawsBefore;
  if (old.ray != nullptr) {
    const std::uint32_t shaded = old.subtree != nullptr ? old.subtree->shaded : 0;
    // A subtree that shaded bits 0 and 2 (mask 5) is answered when bit 1 changed (5 & 2 is 0), but
    // traced again when bit 2 did (5 & 4 is 4).
    if ((shaded & changed_) == 0) {
      // The draws the subtree would have made are skipped, so that the next sibling starts at the
      // same place in the sequence.
      if (old.subtree != nullptr) path.sampler.skip(old.subtree->draws);
      // An answered ray still reports what it shaded; otherwise its ancestors would be taken as
      // untouched by a later change to those instances.
      level_.shaded |= shaded;
      level_.draws = path.sampler.draws();
      level_.glossyAt = kNoGlossy;
      if (!inPlace_ && writing()) copySubtree(position, directionPosition);
      return {old.ray->r, old.ray->g, old.ray->b,
              old.subtree != nullptr ? old.subtree->alpha : 1.0f};
    }
    // Traced again; its own subtree's rays may still be answered.
    children.next = position + 1;
    // The subtree exists here: without one, shaded would be 0 and the ray answered above. A ray at
    // 10 with 4 below gives its children 11 up to, but not including, 15.
    children.end = children.next + old.subtree->rays;
    children.directionNext = directionPosition + (keepsDirection(kind) ? 1 : 0);
    children.recordedDraws = drawsBefore;
    // Where each recorded child's draws began, and with what shininess, is known only for regular
    // children; those of an irregular ray are all traced again.
    children.recalls = old.subtree->regular != 0;
    children.shininess = old.subtree->shininess;
  } else if (inPlace_) {
    // The record has no matching ray, so the places from here on belong to others and must not be
    // overwritten.
    leaveInPlace(position, directionPosition);
  }

  const Ray ray = makeRay();
  // Also right if a child leaves the old places later, since the copied rays keep their positions.
  std::size_t slot = position;
  std::size_t directionSlot = directionPosition;
  if (!inPlace_ && writing()) {
    if (roomFor(new_.rays) && (!keepsDirection(kind) || roomFor(new_.directions))) {
      slot = new_.rays.size();
      directionSlot = new_.directions.size();
      RecordedRay recorded;
      // Pushed before the children so that the parent precedes them, with the kind in the top two
      // bits; close() fills in color and subtree.
      recorded.word = static_cast<std::uint32_t>(kind) << 30 | RecordedRay::kPlain;
      new_.rays.push_back(recorded);
      // The direction as it was asked for, because recalled() compares with that.
      if (keepsDirection(kind)) new_.directions.push_back(ray.asked);
    } else {
      overflowed_ = true;
    }
  }
  // shadeRay() comes back into follow() for each reflection, which then works on level_ as the
  // children's. The outer level's cursor has already passed this ray.
  const Level outer = level_;
  level_ = children;
  const Rgba color = shadeRay(path, ray);
  const Level inner = level_;
  level_ = outer;
  level_.shaded |= inner.shaded;
  level_.draws = path.sampler.draws();
  level_.glossyAt = kNoGlossy;

  const std::size_t ownDirection = keepsDirection(kind) ? 1 : 0;
  const std::size_t written = inPlace_ ? inner.next : new_.rays.size();
  const std::size_t directionsWritten = inPlace_ ? inner.directionNext : new_.directions.size();
  RaySubtree subtree;
  subtree.draws = path.sampler.draws() - drawsBefore;
  // A ray in slot 10 whose descendants end before 15 has 4 below it. For directions, the ray's own
  // entry is left out as well.
  subtree.rays = static_cast<std::uint32_t>(written - slot - 1);
  subtree.directions = static_cast<std::uint32_t>(directionsWritten - directionSlot - ownDirection);
  subtree.shaded = inner.shaded;
  subtree.alpha = color.a;
  subtree.shininess = inner.madeShininess;
  // A glossy direction with no ray after it, or a draw made after the last child, also makes the
  // ray irregular.
  subtree.regular = inner.regular && inner.glossyAt == kNoGlossy && level_.draws == inner.draws;
  close(slot, color, subtree, inner.next, inner.directionNext);
  return color;
}

Rgba RayReplay::traceEyeSample(const RenderContext& render, ShadingStats& stats,
                               const EyeSample& sample) {
  // Start of this sample in the old rays and, below, in the new ones: where leaveInPlace() resumes
  // and where an overflow cuts back to.
  currentStart_ = sampleStart_;
  currentDirections_ = sampleDirections_;
  newSampleRays_ = new_.rays.size();
  newSampleDirections_ = new_.directions.size();
  level_ = Level{};
  level_.next = level_.end = sampleStart_;
  level_.directionNext = sampleDirections_;
  // The nth sample is matched with the nth recorded one; neither the pixel nor the index is
  // compared.
  if (started_++ < old_.samples) {
    const RecordedRay& eye = old_.rays[sampleStart_];
    const RaySubtree* subtree = subtreeOf(eye);
    level_.end = sampleStart_ + 1 + (subtree != nullptr ? subtree->rays : 0);
    level_.recalls = true;
    // Moved on by the old counts before anything is shaded, so the next sample finds its rays
    // whatever becomes of this one.
    sampleStart_ = level_.end;
    sampleDirections_ += subtree != nullptr ? subtree->directions : 0;
    if (subtree == nullptr || (subtree->shaded & changed_) == 0) {
      // Answered whole: its sampler's draws, the only state the answer
      // skips, end with it.
      if (!inPlace_ && writing()) copySubtree(currentStart_, currentDirections_);
      endEyeSample();
      return {eye.r, eye.g, eye.b, subtree != nullptr ? subtree->alpha : 1.0f};
    }
  }
  // Begun anew for each sample, which is why a sample answered above needs no sampler at all.
  Sampler sampler(static_cast<std::uint32_t>(sample.x), static_cast<std::uint32_t>(sample.y),
                  sample.index);
  const PathContext path{render, sampler, stats, 0, *this};
  // The ray is built inside the lambda, so an answer from the record does not pay for it.
  const Rgba color = follow(path, DirectionKind::kEye, nullptr, [&] { return sample.ray(); });
  endEyeSample();
  return color;
}

Rgba RayReplay::traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                                DirectionKind kind) {
  // The reflection's origin, too, is worked out only if the ray must really be shaded.
  return follow(path, kind, &asked, [&] { return reflectionRay(from, asked, kind); });
}

}  // namespace nqp
