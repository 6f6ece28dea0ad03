// The scan of the block's own keys four at a time, in the lanes of SSE2
// registers: x86-64's baseline instruction set, the only one the library may
// assume. Each tracker is carried per lane, lane j taking keys j, j + 4,
// j + 8, ... in array order, and the lanes are combined once at the end by
// key number, which keeps the tie rules of RampTrackers::take.
//
// The last block of four is moved back to end at the last key, so that no
// load reads past it; the keys it shares with the block before are seen
// twice, in different lanes but as the same key, which leaves every winner
// as it is.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ramp/rampTrackers.h"
#include "shader/rampReflectionParams.h"

namespace keyLanes {

constexpr std::ptrdiff_t kLanes = 4;

// Four 32-bit integers, for arithmetic in the vector extensions' own terms.
using Int32x4 = std::int32_t __attribute__((vector_size(16)));

// The positions of keys[0] to keys[3], key j in lane j. Keys are 24 bytes
// apart: each load takes a key's position and its red, 8 bytes that lie
// within the key, and one shuffle keeps the positions.
inline __m128 positionsOf(const nq_rampReflection_key* keys) {
  auto positionAndRed = [keys](int k) { return reinterpret_cast<const __m64*>(&keys[k].position); };
  const __m128 keys01 =
      _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), positionAndRed(0)), positionAndRed(1));
  const __m128 keys23 =
      _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), positionAndRed(2)), positionAndRed(3));
  return _mm_shuffle_ps(keys01, keys23, _MM_SHUFFLE(2, 0, 2, 0));
}

// Positions t where t <= s, and NaN (all bits set) where not: a NaN takes no
// tracker. _mm_cmpnle_ps is "not <=", so a NaN t stays NaN.
inline __m128 atOrBelow(__m128 t, __m128 s) { return _mm_or_ps(t, _mm_cmpnle_ps(t, s)); }
// Positions t where t >= s, and NaN where not.
inline __m128 atOrAbove(__m128 t, __m128 s) { return _mm_or_ps(t, _mm_cmpnle_ps(s, t)); }

// Which way a tracker's best moves, and which of tied keys it keeps.
enum class Best { highest, lowest };
enum class Ties { keepFirst, takeLast };

// One tracker in four lanes.
template <Best kBest, Ties kTies>
struct LaneTracker {
  // Lane j: the best position it has taken so far. Only compared, never
  // returned, so that a 0 here may carry the other sign than its key's.
  __m128 best;
  // Lane j: how many blocks were scanned after the one whose key it holds,
  // counted from a block -1 while it holds its starting value. Two
  // instructions a block, where keeping the key number would take three.
  Int32x4 age;

  explicit LaneTracker(float start) : best(_mm_set1_ps(start)), age(Int32x4{}) {}

  // Lanes where a level t takes the tracker, and which therefore keep their
  // key only where t lies behind the best. The compares are negated ones,
  // true for NaN: a NaN takes no tracker.
  static __m128 keepsBehind(__m128 t, __m128 best) {
    return kBest == Best::highest ? _mm_cmpnle_ps(best, t) : _mm_cmpnle_ps(t, best);
  }

  void take(__m128 t) {
    const __m128 before = best;
    // maxps and minps give their second operand, the best, when t is NaN.
    best = kBest == Best::highest ? _mm_max_ps(t, best) : _mm_min_ps(t, best);
    // Where ties keep the first key, the best moves only to a position
    // strictly beyond it: a lane keeps its key exactly where the best stays.
    const __m128 kept =
        kTies == Ties::keepFirst ? _mm_cmpeq_ps(before, best) : keepsBehind(t, before);
    // Where kept is -1 (all bits set) that adds 1; where it is 0, it makes 0.
    age = (age & (Int32x4)kept) - (Int32x4)kept;
  }

  // The number of the key the tracker ends with, negative for none: the
  // lanes that hold the best position, and among them the one whose key
  // comes first or last, as the tie rule says. A lane that has taken no key
  // is never level with one that has: the outermost trackers take only
  // positions beyond their start, and the brackets, which admit theirs,
  // prefer the later key, and such a lane points below key 0.
  std::ptrdiff_t winner(std::ptrdiff_t blocks, std::ptrdiff_t lastBlock) const {
    auto keyOf = [this, blocks, lastBlock](int lane) {
      return std::min(kLanes * (blocks - 1 - age[lane]), lastBlock) + lane;
    };
    // At least one lane holds the best, which is never NaN.
    int level = _mm_movemask_ps(_mm_cmpeq_ps(best, bestOfLanes()));
    std::ptrdiff_t key = keyOf(__builtin_ctz(static_cast<unsigned>(level)));
    for (level &= level - 1; level != 0; level &= level - 1) {
      const std::ptrdiff_t other = keyOf(__builtin_ctz(static_cast<unsigned>(level)));
      if (kTies == Ties::takeLast ? other > key : other < key) key = other;
    }
    return key;
  }

  // The best position over the four lanes, in every lane.
  __m128 bestOfLanes() const {
    auto better = [](__m128 a, __m128 b) {
      return kBest == Best::highest ? _mm_max_ps(a, b) : _mm_min_ps(a, b);
    };
    const __m128 pairs = better(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
    return better(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
  }
};

// The four trackers of RampTrackers, lane by lane.
struct LaneTrackers {
  LaneTracker<Best::highest, Ties::takeLast> lower;
  LaneTracker<Best::lowest, Ties::takeLast> upper;
  LaneTracker<Best::highest, Ties::keepFirst> highest;
  LaneTracker<Best::lowest, Ties::keepFirst> lowest;

  void take(__m128 t, __m128 s) {
    lower.take(atOrBelow(t, s));
    upper.take(atOrAbove(t, s));
    highest.take(t);
    lowest.take(t);
  }
};

using KeyTracker = RampTracker<const nq_rampReflection_key*>;

// The tracker that key number k gives, or the starting one for no key.
inline KeyTracker trackerOf(const nq_rampReflection_key* keys, std::ptrdiff_t k, KeyTracker start) {
  return k < 0 ? start : KeyTracker{keys[k].position, &keys[k]};
}

// The trackers over keys[0] to keys[n - 1], n at least kLanes, as
// RampTrackers::take leaves them from startingTrackers(black).
[[gnu::always_inline]] inline RampTrackers<const nq_rampReflection_key*> scanKeysInLanes(
    const nq_rampReflection_key* keys, std::ptrdiff_t n, float s,
    const nq_rampReflection_key* black) {
  const RampTrackers<const nq_rampReflection_key*> start = startingTrackers(black);
  LaneTrackers lanes{LaneTracker<Best::highest, Ties::takeLast>(start.lower.position),
                     LaneTracker<Best::lowest, Ties::takeLast>(start.upper.position),
                     LaneTracker<Best::highest, Ties::keepFirst>(start.highest.position),
                     LaneTracker<Best::lowest, Ties::keepFirst>(start.lowest.position)};
  const __m128 sInLanes = _mm_set1_ps(s);
  const std::ptrdiff_t lastBlock = n - kLanes;
  const nq_rampReflection_key* const last = keys + lastBlock;
  for (const nq_rampReflection_key* block = keys; block < last; block += kLanes) {
    lanes.take(positionsOf(block), sInLanes);
  }
  lanes.take(positionsOf(last), sInLanes);
  const std::ptrdiff_t blocks = (n + kLanes - 1) / kLanes;
  return {trackerOf(keys, lanes.lower.winner(blocks, lastBlock), start.lower),
          trackerOf(keys, lanes.upper.winner(blocks, lastBlock), start.upper),
          trackerOf(keys, lanes.highest.winner(blocks, lastBlock), start.highest),
          trackerOf(keys, lanes.lowest.winner(blocks, lastBlock), start.lowest)};
}

}  // namespace keyLanes
