// A pinhole camera given by its position, the point it looks at and its
// vertical field of view. Camera space has the camera at the origin, x to the
// right, y up and the view along -z, so that a point in front of the camera
// has a negative z.
#pragma once

#include "preview/base/vec3.h"

namespace nqp {

// The defaults are the default camera's, as --help states them.
struct CameraSettings {
  Vec3 position{0.0f, 1.3f, 6.5f};
  Vec3 lookAt{0.3f, 0.8f, 0.0f};
  float verticalFovDegrees = 32.0f;
};

class Camera {
 public:
  Camera(const CameraSettings& settings, int width, int height);

  Vec3 position() const { return position_; }

  // The eye ray's unit direction through the image point (px, py), measured
  // in pixels from the top left corner of the image.
  Vec3 rayDirection(float px, float py) const;

  Vec3 pointToCamera(Vec3 world) const { return vectorToCamera(world - position_); }
  Vec3 vectorToCamera(Vec3 world) const {
    return {dot(world, right_), dot(world, up_), dot(world, back_)};
  }

 private:
  Vec3 position_;
  Vec3 right_, up_, back_;
  float halfHeight_;  // of the image plane at distance 1
  float halfWidth_;
  float width_, height_;
};

}  // namespace nqp
