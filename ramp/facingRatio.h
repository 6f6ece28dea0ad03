// The ramp's lookup position: the cosine between the shading normal and the
// direction towards the camera, clamped to [0, 1].
#pragma once

#include <cmath>

#include "host/renderer.h"

// Scales v to unit length through the reciprocal of its length; a vector of
// length 0 stays as it is.
inline miVector normalized(miVector v) {
  const float length = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  if (length != 0.0f) {
    const float reciprocal = 1.0f / length;
    v.x *= reciprocal;
    v.y *= reciprocal;
    v.z *= reciprocal;
  }
  return v;
}

// The direction towards the camera is taken from the camera's position, not
// from the incoming ray, so reflected rays see the surface as the camera does.
inline float facingRatio(miState* state) {
  // Both asked first: what the renderer answers stays in memory across its
  // calls, and nothing computed needs saving around them.
  miVector point;
  mi_point_to_camera(state, &point, intersectionPoint(state));
  miVector normal;
  mi_vector_to_camera(state, &normal, shadingNormal(state));

  const miVector toCamera = normalized(miVector{-point.x, -point.y, -point.z});
  const miVector n = normalized(normal);
  const float d = (toCamera.x * n.x + toCamera.y * n.y) + toCamera.z * n.z;
  // A NaN point or normal gives a NaN cosine; it counts as facing away (0),
  // like the other degenerate cases, so that no NaN reaches the ramp.
  if (!(d >= 0.0f)) return 0.0f;
  if (d > 1.0f) return 1.0f;
  return d;
}
