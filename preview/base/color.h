// Linear RGBA colors as the renderer accumulates them.
#pragma once

#include "host/renderer.h"

namespace nqp {

struct Rgba {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

inline Rgba operator+(Rgba x, Rgba y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
inline Rgba operator*(Rgba x, float s) { return {x.r * s, x.g * s, x.b * s, x.a * s}; }

inline miColor toMi(Rgba c) { return {c.r, c.g, c.b, c.a}; }
inline Rgba fromMi(const miColor& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace nqp
