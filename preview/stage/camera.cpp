/*
 * Builds an orthonormal camera basis and the half extents of the image plane at distance 1, from
 * which rayDirection turns image points into world directions.
 */
#include "preview/stage/camera.h"

#include <cmath>

namespace nqp {

namespace {

// World up is +y; a camera that looks straight up or down takes +z instead.
Vec3 upHint(Vec3 back) {
  return std::fabs(back.y) > 0.999f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
}

}  // namespace

Camera::Camera(const CameraSettings& settings, int width, int height)
    : position_(settings.position),
      width_(static_cast<float>(width)),
      height_(static_cast<float>(height)) {
  back_ = normalize(settings.position - settings.lookAt);
  right_ = normalize(cross(upHint(back_), back_));
  // Needs no normalize: back_ and right_ are unit vectors at right angles.
  up_ = cross(back_, right_);
  const float halfAngle = settings.verticalFovDegrees * 0.5f * 3.14159265f / 180.0f;
  // The default 32 degrees gives tan(16°), about 0.287.
  halfHeight_ = std::tan(halfAngle);
  halfWidth_ = halfHeight_ * width_ / height_;
}

Vec3 Camera::rayDirection(float px, float py) const {
  const float sx = (px / width_ * 2.0f - 1.0f) * halfWidth_;
  // Flipped because py grows downwards: py = 0 gives +halfHeight_.
  const float sy = (1.0f - py / height_ * 2.0f) * halfHeight_;
  return normalize(right_ * sx + up_ * sy - back_);
}

}  // namespace nqp
