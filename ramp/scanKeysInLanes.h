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

// The positions of keys[0] to keys[3], key j in lane j. Keys are 24 bytes
// apart, so each position is loaded by itself.
inline __m128 positionsOf(const nq_rampReflection_key* keys) {
  const __m128 first =
      _mm_unpacklo_ps(_mm_load_ss(&keys[0].position), _mm_load_ss(&keys[1].position));
  const __m128 second =
      _mm_unpacklo_ps(_mm_load_ss(&keys[2].position), _mm_load_ss(&keys[3].position));
  return _mm_movelh_ps(first, second);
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
  // Lane j: the blocks scanned since it took its key, the key's own block
  // counted; a lane that has taken none counts one block more than were
  // scanned. Two instructions a block, where keeping the key number would
  // need a select of three.
  __m128i age;

  explicit LaneTracker(float start) : best(_mm_set1_ps(start)), age(_mm_set1_epi32(1)) {}

  // Lanes where t takes the tracker: beyond its best, or level with it when
  // ties take the later key. The compares are ordered: a NaN takes none.
  static __m128 takes(__m128 t, __m128 best) {
    const __m128 below = kBest == Best::highest ? best : t;
    const __m128 above = kBest == Best::highest ? t : best;
    return kTies == Ties::keepFirst ? _mm_cmplt_ps(below, above) : _mm_cmple_ps(below, above);
  }

  void take(__m128 t) {
    const __m128 taken = takes(t, best);
    // maxps and minps give their second operand, the best, when t is NaN.
    best = kBest == Best::highest ? _mm_max_ps(t, best) : _mm_min_ps(t, best);
    age = _mm_add_epi32(_mm_andnot_si128(_mm_castps_si128(taken), age), _mm_set1_epi32(1));
  }

  // The number of the key the tracker ends with, negative for none: the
  // best lane, and among level lanes the one whose key comes first or last,
  // as the tie rule says. A lane that has taken no key is never level with
  // one that has: the outermost trackers take only positions beyond their
  // start, and the brackets, which admit their start, prefer the later key.
  std::ptrdiff_t winner(std::ptrdiff_t blocks, std::ptrdiff_t lastBlock) const {
    alignas(16) float bests[kLanes];
    alignas(16) std::int32_t ages[kLanes];
    _mm_store_ps(bests, best);
    _mm_store_si128(reinterpret_cast<__m128i*>(ages), age);
    // A lane that has taken none points to block -1, and so below key 0.
    auto keyOf = [blocks, lastBlock](std::int32_t laneAge, std::ptrdiff_t lane) {
      return std::min(kLanes * (blocks - laneAge), lastBlock) + lane;
    };
    float winnerBest = bests[0];
    std::ptrdiff_t winnerKey = keyOf(ages[0], 0);
    for (std::ptrdiff_t lane = 1; lane < kLanes; ++lane) {
      const float b = bests[lane];
      const std::ptrdiff_t key = keyOf(ages[lane], lane);
      const bool beyond = kBest == Best::highest ? b > winnerBest : b < winnerBest;
      const bool level = b == winnerBest;
      const bool preferred = kTies == Ties::takeLast ? key > winnerKey : key < winnerKey;
      if (beyond || (level && preferred)) {
        winnerBest = b;
        winnerKey = key;
      }
    }
    return winnerKey;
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
inline KeyTracker trackerOf(const nq_rampReflection_key* keys, std::ptrdiff_t k,
                            KeyTracker start) {
  return k < 0 ? start : KeyTracker{keys[k].position, &keys[k]};
}

// The trackers over keys[0] to keys[n - 1], n at least kLanes, from the
// starting trackers as RampTrackers::take would leave them.
inline RampTrackers<const nq_rampReflection_key*> scanKeysInLanes(
    const nq_rampReflection_key* keys, std::ptrdiff_t n, float s,
    const RampTrackers<const nq_rampReflection_key*>& start) {
  LaneTrackers lanes{LaneTracker<Best::highest, Ties::takeLast>(start.lower.position),
                     LaneTracker<Best::lowest, Ties::takeLast>(start.upper.position),
                     LaneTracker<Best::highest, Ties::keepFirst>(start.highest.position),
                     LaneTracker<Best::lowest, Ties::keepFirst>(start.lowest.position)};
  const __m128 sInLanes = _mm_set1_ps(s);
  const std::ptrdiff_t lastBlock = n - kLanes;
  for (std::ptrdiff_t first = 0; first < lastBlock; first += kLanes) {
    lanes.take(positionsOf(keys + first), sInLanes);
  }
  lanes.take(positionsOf(keys + lastBlock), sInLanes);
  const std::ptrdiff_t blocks = (n + kLanes - 1) / kLanes;
  return {trackerOf(keys, lanes.lower.winner(blocks, lastBlock), start.lower),
          trackerOf(keys, lanes.upper.winner(blocks, lastBlock), start.upper),
          trackerOf(keys, lanes.highest.winner(blocks, lastBlock), start.highest),
          trackerOf(keys, lanes.lowest.winner(blocks, lastBlock), start.lowest)};
}

}  // namespace keyLanes
