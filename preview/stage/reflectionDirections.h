// Reflection directions at an intersection: the mirror direction, and draws
// from a Phong-style lobe around it for glossy reflection. Both are taken
// about the shading normal and kept on the outside of the geometric
// surface: a direction that an interpolated normal sends below it is
// mirrored about the surface's plane, so that the ray leaves the surface
// instead of entering the object.
#pragma once

#include "preview/base/vec3.h"

namespace nqp {

// `incoming` is the unit direction of the ray that hit, `normal` the unit
// shading normal and `geometricNormal` the surface's own, both on the side
// the ray came from.
Vec3 mirrorDirection(Vec3 incoming, Vec3 normal, Vec3 geometricNormal);

// A unit direction from a lobe around the mirror direction whose density
// falls off as cos^shininess of the angle to it, drawn from the two uniform
// numbers u1, u2 in [0, 1). A shininess of 0 or below, or NaN, is the widest
// lobe: cosine-weighted over the hemisphere around the normal. A draw that
// would point below the shading or the geometric surface is mirrored back
// above it.
Vec3 glossyDirection(Vec3 incoming, Vec3 normal, Vec3 geometricNormal, float shininess, float u1,
                     float u2);

}  // namespace nqp
