// How mi_sample lowers the glossy sample count for deeper reflections, as
// production renderers lower secondary samples: halved at every reflection
// level below the eye ray's hit, but never below one.
#pragma once

#include <algorithm>

#include "host/renderer.h"

namespace nqp {

// The count granted at the depth (0 at the eye ray's hit) for a count asked for.
inline miUint loweredCount(miUint count, int depth) {
  return depth >= 32 ? 1u : std::max(1u, count >> depth);
}

}  // namespace nqp
