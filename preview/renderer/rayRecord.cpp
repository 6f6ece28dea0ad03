/*
 * Keeps the recorded passes of each tile across revisions and accounts for their memory.
 * startRevision() either marks the changed instances' bits with the new revision or empties the
 * record. A tile's pass then compares those marks with the revision it was recorded at, and hands
 * its new rays back through keep(). Bytes are taken from the budget while rays are recorded and
 * given back when a pass is replaced or forgotten.
 */
#include "preview/renderer/rayRecord.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "preview/renderer/recordedRay.h"
#include "preview/renderer/renderSetup.h"
#include "preview/renderer/shadingChange.h"

namespace nqp {

void RayRecord::forget() {
  for (std::vector<RecordedPass>& tile : tiles_) {
    // The budget counts capacity, so this must run before clear() destroys the passes.
    for (const RecordedPass& recorded : tile) give(recorded.memory());
    tile.clear();
  }
  samples_ = 0;
}

std::uint64_t RayRecord::countRays() const {
  std::uint64_t rays = 0;
  for (const std::vector<RecordedPass>& tile : tiles_) {
    for (const RecordedPass& recorded : tile) {
      const std::uint32_t perPixel =
          static_cast<std::uint32_t>(recorded.range.end - recorded.range.first);
      // Pixel by pixel, every ray's own bytes, its children's after them.
      std::size_t at = 0;
      // Whole pixels only: a range of 4 to 8 has 4 samples per pixel, so 40 recorded samples are
      // 10 pixels.
      for (std::uint32_t pixel = 0; pixel < recorded.samples / perPixel; ++pixel) {
        const unsigned char mark = recorded.bytes[at++];
        // A pixel kept as its sum has no rays of its own to walk; it counts as one eye ray per
        // sample.
        if (mark == pixelMark::kSum) {
          at += kPixelSumBytes;
          rays += perPixel;
          continue;
        }
        for (std::uint32_t sample = 0; sample < perPixel; ++sample) {
          // size() spans the ray with everything under it, ownSize() the ray alone, so the inner
          // loop steps through each descendant once.
          const std::size_t end = at + RecordedRay(recorded.bytes.data() + at).size();
          for (; at < end; ++rays) at += RecordedRay(recorded.bytes.data() + at).ownSize();
        }
      }
    }
  }
  return rays;
}

bool RayRecord::reshadesWhole(const RenderSetup& setup) const {
  return setup_ != nullptr && changedInstances(*setup_, setup).has_value() &&
         samples() == frameSamples();
}

void RayRecord::startRevision(std::uint64_t revision, std::shared_ptr<const RenderSetup> setup) {
  const std::optional<std::uint32_t> changed =
      setup_ != nullptr ? changedInstances(*setup_, *setup) : std::nullopt;
  // Tests whether there is an answer, not its bits: a setup with no changed instance gives 0,
  // which keeps the rays and marks nothing.
  if (changed) {
    for (int bit = 0; bit < 32; ++bit) {
      if ((*changed >> bit & 1u) != 0) changedAt_[bit] = revision;
    }
  } else {
    // Before the resize, which could drop tiles whose bytes would then never be given back.
    forget();
    const RenderSettings& image = setup->description.render;
    tiles_.resize(tileCount(image.width, image.height));
    frameSamples_ = static_cast<std::uint64_t>(image.width) *
                    static_cast<std::uint64_t>(image.height) *
                    static_cast<std::uint64_t>(image.samplesPerPixel);
  }
  revision_ = revision;
  setup_ = std::move(setup);
}

void RayRecord::startReshadeOfAll(std::uint64_t revision) {
  // Later than each recorded pass, so changedSince() reports every bit for all of them.
  std::fill(std::begin(changedAt_), std::end(changedAt_), revision);
  revision_ = revision;
}

RecordedPass& RayRecord::pass(std::size_t tile, SampleRange range) {
  std::vector<RecordedPass>& passes = tiles_[tile];
  const auto found = std::find_if(passes.begin(), passes.end(), [&](const RecordedPass& p) {
    return p.range.first == range.first && p.range.end == range.end;
  });
  // The reference holds only until another range is added to the same tile, which may move the
  // passes.
  if (found != passes.end()) return *found;
  RecordedPass& added = passes.emplace_back();
  added.range = range;
  return added;
}

std::uint32_t RayRecord::plainBefore(std::size_t tile, SampleRange range) const {
  if (range.first == 0) return ~std::uint32_t{0};
  for (const RecordedPass& recorded : tiles_[tile]) {
    if (recorded.range.end == range.first) return recorded.plainPixels;
  }
  // No pass ends where this range starts, so no pixel can be claimed plain.
  return 0;
}

std::uint32_t RayRecord::changedSince(const RecordedPass& recorded) const {
  std::uint32_t changed = 0;
  for (int bit = 0; bit < 32; ++bit) {
    // Strictly later: a bit changed at revision 7 counts for a pass recorded at 6, but not for one
    // recorded at 7, which already shaded the new values.
    if (changedAt_[bit] > recorded.revision) changed |= std::uint32_t{1} << bit;
  }
  return changed;
}

void RayRecord::keep(std::size_t tile, RecordedPass recorded) {
  RecordedPass& old = pass(tile, recorded.range);
  // Only the old bytes are settled here; those of the new pass were taken as it grew.
  give(old.memory());
  // Added before the old count is subtracted, so that a reader in between sees too many samples
  // rather than too few.
  samples_ += recorded.samples;
  samples_ -= old.samples;
  old = std::move(recorded);
}

bool RayRecord::take(std::size_t bytes) {
  std::size_t held = bytes_.load(std::memory_order_relaxed);
  do {
    // Checked again with the fresh value after each failed exchange, so threads taking at once
    // cannot pass the budget together.
    if (held + bytes > budget_) return false;
  } while (!bytes_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

}  // namespace nqp
