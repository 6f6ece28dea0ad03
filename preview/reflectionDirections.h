// Reflection directions at an intersection: the mirror direction, and draws
// from a Phong-style lobe around it for glossy reflection.
#pragma once

#include "preview/vec3.h"

namespace nqp {

// `incoming` is the unit direction of the ray that hit, `normal` the unit
// shading normal on the side the ray came from.
Vec3 mirrorDirection(Vec3 incoming, Vec3 normal);

// A unit direction from a lobe around the mirror direction whose density
// falls off as cos^shininess of the angle to it, drawn from the two uniform
// numbers u1, u2 in [0, 1). A shininess of 0 or below, or NaN, is the widest
// lobe: cosine-weighted over the hemisphere around the normal. A draw that
// would point below the surface is mirrored back above it.
Vec3 glossyDirection(Vec3 incoming, Vec3 normal, float shininess, float u1, float u2);

}  // namespace nqp
