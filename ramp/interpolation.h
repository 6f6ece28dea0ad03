// The curves that blend the ramp between two keys, by the values of the
// "interpolation" parameter that choose them.
#pragma once

#include "host/renderer.h"

enum Interpolation : miInteger {
  kNone = 0,
  kLinear = 1,
  kSmooth = 2,
  kSmoother = 3,
  kQuadratic = 4,
};

// The curves are numbered from 0 without a gap; any other value blends as
// kLinear, the declaration's default.
constexpr miInteger kInterpolationCount = kQuadratic + 1;
