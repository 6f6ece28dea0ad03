#include "preview/renderer/rayReplay.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "preview/base/floatBits.h"
#include "preview/renderer/trace.h"
#include "preview/stage/reflectionDirections.h"

namespace nqp {

namespace {

// A pass's bytes grow by doubling; what a pass leaves unused beyond an
// eighth goes back to the budget.
std::size_t trimmed(std::vector<unsigned char>& bytes) {
  const std::size_t spare = bytes.capacity() - bytes.size();
  if (spare <= bytes.size() / 8) return 0;
  const std::size_t before = bytes.capacity();
  bytes.shrink_to_fit();
  return before - bytes.capacity();
}

// Whether a ray of the kind is known by its asked direction, which the
// record keeps to compare.
bool comparesDirection(DirectionKind kind) {
  return kind == DirectionKind::kGlossy || kind == DirectionKind::kOther;
}

std::uint8_t markOf(DirectionKind kind) { return static_cast<std::uint8_t>(kind); }

}  // namespace

void Reshading::traceTile(std::size_t tile, SampleRange range,
                          const std::function<void(TileTracer&)>& work) {
  RayReplay replay(record_, tile, range);
  work(replay);
  replay.finish();
}

RayReplay::RayReplay(RayRecord& record, std::size_t tile, SampleRange range)
    : record_(record),
      tile_(tile),
      old_(record.pass(tile, range)),
      oldBytes_(old_.bytes.data()),
      changed_(record.changedSince(old_)),
      plainBefore_(record.plainBefore(tile, range)),
      samplesPerPixel_(static_cast<std::uint32_t>(range.end - range.first)),
      oldPixels_(old_.samples / samplesPerPixel_) {
  new_.revision = record.revision();
  new_.range = range;
}

void RayReplay::endPixel(const PixelRange& pixel, std::uint32_t shaded, Rgba sum) {
  const std::uint32_t bit = std::uint32_t{1} << pixel.inTile;
  if (shaded == 0 && (plainBefore_ & bit) != 0) {
    plain_ |= bit;
    // Its sum is all a re-shade needs of it.
    if (!inPlace_ && writing() && new_.bytes[newPixelStart_] != pixelMark::kSum) {
      new_.bytes.resize(newPixelStart_);
      if (unsigned char* room = appended(1 + kPixelSumBytes)) {
        *room = pixelMark::kSum;
        recordedBytes::writeSum(room + 1, sum);
      }
    }
  }
  if (inPlace_ || !recording_) return;
  if (overflowed_) {
    // Only whole pixels are kept; those after it are not recorded.
    new_.bytes.resize(newPixelStart_);
    recording_ = false;
    return;
  }
  new_.samples += samplesPerPixel_;
}

void RayReplay::leaveInPlace(std::size_t end) {
  inPlace_ = false;
  // About as many bytes as last time, in one allocation.
  const std::size_t bytes = std::max(end, old_.bytes.size());
  if (!record_.take(bytes)) {
    recording_ = false;
    return;
  }
  new_.bytes.reserve(bytes);
  new_.bytes.assign(old_.bytes.begin(), old_.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  new_.samples = (started_ - 1) * samplesPerPixel_;
  newPixelStart_ = pixelStart_;
}

void RayReplay::finish() {
  if (inPlace_) {
    // Every eye sample of the tile was traced, so all of it is this revision's.
    old_.revision = new_.revision;
    old_.plainPixels = plain_;
    return;
  }
  new_.plainPixels = plain_;
  if (!recording_ && new_.samples == 0) new_.bytes.clear();
  record_.give(trimmed(new_.bytes));
  record_.keep(tile_, std::move(new_));
}

unsigned char* RayReplay::appended(std::size_t bytes) {
  if (!writing()) return nullptr;
  std::vector<unsigned char>& to = new_.bytes;
  const std::size_t size = to.size();
  if (size + bytes > to.capacity()) {
    const std::size_t grown = std::max({std::size_t{256}, 2 * to.capacity(), size + bytes});
    if (!record_.take(grown - to.capacity())) {
      overflowed_ = true;
      return nullptr;
    }
    to.reserve(grown);
  }
  to.resize(size + bytes);
  return to.data() + size;
}

std::size_t RayReplay::copied(std::size_t at, std::size_t bytes) {
  const std::size_t to = new_.bytes.size();
  unsigned char* room = appended(bytes);
  if (room == nullptr) return kNowhere;
  std::memcpy(room, oldBytes_ + at, bytes);
  return to;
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
    const RecordedRay next(oldBytes_ + level_.next);
    if (next.kind() == DirectionKind::kGlossy && draws == level_.recordedDraws &&
        sameBits(shininess, level_.shininess)) {
      path.sampler.skip(2);
      answeredAt_ = level_.next;
      answeredDraws_ = draws + 2;
      return next.direction();
    }
  }
  return madeGlossy(path, surface, shininess);
}

Vec3 RayReplay::madeGlossy(const PathContext& path, const SurfacePoint& surface, float shininess) {
  const float u1 = path.sampler.nextFloat();
  const float u2 = path.sampler.nextFloat();
  return nqp::glossyDirection(surface.incoming, surface.normal, surface.geometricNormal, shininess,
                              u1, u2);
}

void RayReplay::noteChild(DirectionKind kind, std::uint32_t drawsBefore) {
  const bool glossy = kind == DirectionKind::kGlossy;
  const bool madeRightBefore =
      glossy ? level_.glossyAt == level_.draws : level_.glossyAt == kNoGlossy;
  if (!madeRightBefore || drawsBefore != level_.draws + (glossy ? 2u : 0u)) level_.regular = false;
}

void RayReplay::close(std::size_t slot, std::uint8_t mark, Rgba color, RaySubtree subtree,
                      const Level& children) {
  const std::size_t childrenStart = slot + ownBytes(mark);
  if (inPlace_) {
    if (children.next == children.end) {
      subtree.childBytes = static_cast<std::uint32_t>(children.end - childrenStart);
      updateRay(oldBytes_ + slot, mark, color, subtree);
      return;
    }
    // Fewer rays under it than before: the old ones end after the new.
    leaveInPlace(children.next);
  }
  if (!writing() || slot == kNowhere) return;
  subtree.childBytes = static_cast<std::uint32_t>(new_.bytes.size() - childrenStart);
  updateRay(new_.bytes.data() + slot, mark, color, subtree);
}

Rgba RayReplay::shadeBelow(const PathContext& path, const Ray& ray, const Hit& hit,
                           const Level& children, std::size_t slot, std::uint8_t mark) {
  const std::uint32_t drawsBefore = children.draws;
  const Level outer = level_;
  level_ = children;
  const Rgba color = shadeHit(path, ray, hit);
  const Level inner = level_;
  level_ = outer;
  level_.shaded |= inner.shaded;
  level_.draws = path.sampler.draws();
  level_.glossyAt = kNoGlossy;

  RaySubtree below;
  below.draws = level_.draws - drawsBefore;
  below.shaded = inner.shaded;
  below.alpha = color.a;
  below.shininess = inner.madeShininess;
  const bool regular = inner.regular && inner.glossyAt == kNoGlossy && level_.draws == inner.draws;
  mark = regular ? mark | rayMark::kRegular : mark & ~rayMark::kRegular;
  close(slot, mark, color, below, inner);
  return color;
}

Rgba RayReplay::shadeAgain(const PathContext& path, const Ray& ray, const RecordedRay& old,
                           std::size_t position, std::uint32_t drawsBefore) {
  Level children;
  children.next = position + old.ownSize();
  children.end = position + old.size();
  children.recordedDraws = drawsBefore;
  children.recalls = old.regular();
  children.shininess = old.subtree().shininess;
  children.draws = drawsBefore;
  // In place the ray's own bytes are written over the old ones, and at the
  // same place in a new copy made while its subtree is shaded.
  const std::size_t slot = inPlace_ ? position : copied(position, old.ownSize());
  const Hit hit = path.render.stage->hitOf(ray.origin, ray.direction, old.hit());
  return shadeBelow(path, ray, hit, children, slot, old.mark());
}

Rgba RayReplay::traceAfresh(const PathContext& path, const Ray& ray, std::uint32_t drawsBefore) {
  ++path.stats.rays;
  Hit hit;
  EmbreeHit answer;
  const bool hits = path.render.stage->intersect(ray.origin, ray.direction, 0.0f, &hit, &answer);
  if (!hits || !hit.object->wearsShader) {
    // The environment or the lit checker: what it brings back is all there
    // is to keep.
    const Rgba color =
        hits ? shadeHit(path, ray, hit) : path.render.environment->radiance(ray.direction);
    std::uint8_t mark = markOf(ray.kind);
    if (!sameBits(color.a, 1.0f)) mark |= rayMark::kOwnAlpha;
    if (unsigned char* room = appended(ownBytes(mark))) {
      writeRay(room, mark, color, ray.asked, {}, answer);
    }
    level_.draws = path.sampler.draws();
    level_.glossyAt = kNoGlossy;
    return color;
  }
  std::uint8_t mark = markOf(ray.kind) | rayMark::kShadedHit;
  if (path.render.stage->hitsTriangles(answer.object)) mark |= rayMark::kTriangle;
  const std::size_t slot = new_.bytes.size();
  unsigned char* room = appended(ownBytes(mark));
  // Its color and subtree once they are known (close()).
  if (room != nullptr) {
    writeRay(room, mark, {}, ray.kind == DirectionKind::kEye ? ray.direction : ray.asked, {},
             answer);
  }
  Level children;
  children.draws = drawsBefore;
  return shadeBelow(path, ray, hit, children, room != nullptr ? slot : kNowhere, mark);
}

inline bool RayReplay::answeredPlain(DirectionKind kind, const Vec3* asked,
                                     std::uint32_t drawsBefore, miColor& color) {
  const std::size_t position = level_.next;
  if (position >= level_.end || !level_.recalls) return false;
  const unsigned char* at = oldBytes_ + position;
  __builtin_prefetch(at + 256);
  const bool glossy = kind == DirectionKind::kGlossy;
  const std::uint32_t recordedBefore = level_.recordedDraws + (glossy ? 2u : 0u);
  if (*at != markOf(kind)) return false;
  // A glossy ray along the direction answered for this place right before
  // is the recorded one: only other rays are compared.
  if (!glossy || position != answeredAt_ || drawsBefore != answeredDraws_) {
    if (drawsBefore != recordedBefore) return false;
    if (comparesDirection(kind) && !sameBits(RecordedRay(at).direction(), *asked)) return false;
  }
  using recordedBytes::read;
  color = {read<float>(at + kColorAt), read<float>(at + kColorAt + 4),
           read<float>(at + kColorAt + 8), 1.0f};
  const std::size_t bytes = comparesDirection(kind) ? kDirectionAt + sizeof(Vec3) : kDirectionAt;
  level_.next = position + bytes;
  level_.recordedDraws = recordedBefore;
  level_.draws = drawsBefore;
  level_.glossyAt = kNoGlossy;
  if (!inPlace_) copied(position, bytes);
  return true;
}

template <typename MakeRay>
Rgba RayReplay::follow(const PathContext& path, DirectionKind kind, const Vec3* asked,
                       std::uint32_t drawsBefore, MakeRay makeRay) {
  // This ray's place, while the rays stand as the old ones.
  const std::size_t position = level_.next;
  if (position < level_.end) {
    const RecordedRay old(oldBytes_ + position);
    const std::uint32_t recordedBefore =
        level_.recordedDraws + (old.kind() == DirectionKind::kGlossy ? 2u : 0u);
    const std::size_t oldEnd = position + old.size();
    const std::uint32_t oldDraws = old.draws();
    level_.next = oldEnd;
    level_.recordedDraws = recordedBefore + oldDraws;
    if (level_.recalls && old.kind() == kind && drawsBefore == recordedBefore &&
        (!comparesDirection(kind) || sameBits(old.direction(), *asked))) {
      const std::uint32_t shaded = old.shaded();
      if ((shaded & changed_) == 0) {
        // What it brought back is what it would bring back again.
        path.sampler.skip(oldDraws);
        level_.shaded |= shaded;
        level_.draws = path.sampler.draws();
        level_.glossyAt = kNoGlossy;
        if (!inPlace_) copied(position, oldEnd - position);
        return old.color();
      }
      const Vec3 eye = kind == DirectionKind::kEye ? old.direction() : Vec3{};
      const Ray ray = kind == DirectionKind::kEye
                          ? Ray{path.render.camera->position(), eye, eye, miRAY_EYE, kind}
                          : makeRay();
      return shadeAgain(path, ray, old, position, drawsBefore);
    }
  }
  if (inPlace_) leaveInPlace(position);
  return traceAfresh(path, makeRay(), drawsBefore);
}

Rgba RayReplay::eyeSample(const RenderContext& render, ShadingStats& stats, const PixelRange& pixel,
                          std::uint32_t index, bool recorded,
                          std::optional<PixelSamples>& pattern) {
  const std::size_t start = oldAt_;
  level_ = Level{};
  level_.next = level_.end = start;
  level_.recalls = true;
  if (recorded) {
    const RecordedRay eye(oldBytes_ + start);
    level_.end = oldAt_ = start + eye.size();
    level_.shaded = eye.shaded();
    if ((level_.shaded & changed_) == 0) {
      // Answered whole: its sampler's draws, the only state the answer
      // skips, end with it.
      if (!inPlace_) copied(start, oldAt_ - start);
      return eye.color();
    }
    level_.shaded = 0;
  }
  const auto x = static_cast<std::uint32_t>(pixel.x);
  const auto y = static_cast<std::uint32_t>(pixel.y);
  Sampler sampler(x, y, index);
  const PathContext path{render, sampler, stats, 0, *this};
  noteChild(DirectionKind::kEye, 0);
  return follow(path, DirectionKind::kEye, nullptr, 0, [&] {
    if (!pattern) pattern.emplace(x, y, static_cast<std::uint32_t>(pixel.count));
    return EyeSample{*render.camera, *pattern, pixel.x, pixel.y, index}.ray();
  });
}

void RayReplay::addEyeSamples(const RenderContext& render, ShadingStats& stats,
                              const PixelRange& pixel, Rgba& sum) {
  pixelStart_ = oldAt_;
  newPixelStart_ = new_.bytes.size();
  const bool recorded = started_++ < oldPixels_;
  if (recorded && old_.bytes[oldAt_] == pixelMark::kSum) {
    sum = recordedBytes::readSum(oldBytes_ + oldAt_ + 1);
    oldAt_ += 1 + kPixelSumBytes;
    if (!inPlace_) copied(pixelStart_, oldAt_ - pixelStart_);
    endPixel(pixel, 0, sum);
    return;
  }
  if (recorded) {
    ++oldAt_;
    if (!inPlace_) copied(pixelStart_, 1);
  } else {
    if (inPlace_) leaveInPlace(oldAt_);
    if (unsigned char* room = appended(1)) *room = pixelMark::kSamples;
  }
  // Made only for a sample whose ray is traced.
  std::optional<PixelSamples> pattern;
  std::uint32_t shaded = 0;
  for (int s = pixel.range.first; s < pixel.range.end; ++s) {
    sum = sum + eyeSample(render, stats, pixel, static_cast<std::uint32_t>(s), recorded, pattern);
    shaded |= level_.shaded;
  }
  endPixel(pixel, shaded, sum);
}

void RayReplay::traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                                DirectionKind kind, miColor& result) {
  const std::uint32_t drawsBefore = path.sampler.draws();
  noteChild(kind, drawsBefore);
  if (answeredPlain(kind, &asked, drawsBefore, result)) return;
  result = toMi(
      follow(path, kind, &asked, drawsBefore, [&] { return reflectionRay(from, asked, kind); }));
}

}  // namespace nqp
