// How the rays of one tile's eye samples are traced: the one interface that
// tracing, the renderer's functions and the shader calls go through. The
// plain tracer traces every ray and makes every direction; a re-shade's
// tracer (rayReplay.h) answers from the record of the last render what an
// edit cannot have changed, and records this render's rays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "preview/base/color.h"
#include "preview/base/vec3.h"
#include "preview/renderer/pathContext.h"
#include "preview/stage/camera.h"
#include "preview/stage/pixelSamples.h"
#include "preview/stage/stage.h"

namespace nqp {

// Where a ray's direction came from, as the renderer made it: a record
// knows a reflection ray by this, since the hit it leaves is its parent's.
enum class DirectionKind : std::uint8_t {
  kEye,     // the camera's, through the eye sample's place in the pixel
  kMirror,  // the mirror direction of the hit it leaves (mi_reflection_dir)
  kGlossy,  // the glossy direction made last at that hit (mi_reflection_dir_glossy)
  kOther,   // any other the shader asked for
};

// A ray to trace: from the origin along the unit direction, which is the
// asked one normalised.
struct Ray {
  Vec3 origin;
  Vec3 direction;
  Vec3 asked;
  miInteger type = miRAY_EYE;  // of the state its hit is shaded with
  DirectionKind kind = DirectionKind::kEye;
};

// The eye samples [first, end) of each pixel's pattern for the full count.
struct SampleRange {
  int first = 0;
  int end = 0;
};

// Eye sample `index` of pixel (x, y), whose ray is made only when it is
// traced.
struct EyeSample {
  const Camera& camera;
  const PixelSamples& pattern;
  int x = 0;
  int y = 0;
  std::uint32_t index = 0;

  Ray ray() const;
};

// The reflection ray asked for along `asked` from the surface it leaves.
Ray reflectionRay(const SurfacePoint& from, Vec3 asked, DirectionKind kind);

// One tile's, used by one thread, in the order the pass takes the tile's
// eye samples.
class TileTracer {
 public:
  virtual ~TileTracer() = default;

  // The color the eye sample brings back, from its start to its end: its
  // ray followed on a path with a sampler of its own, counted into `stats`.
  virtual Rgba traceEyeSample(const RenderContext& render, ShadingStats& stats,
                              const EyeSample& sample) = 0;
  // The color the reflection ray brings back (reflectionRay()), traced on
  // the path, counted and shaded with a state of its type (shadeRay()).
  virtual Rgba traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                               DirectionKind kind) = 0;
  // The glossy direction of the shininess at the surface, from the next two
  // of the path's draws.
  virtual Vec3 glossyDirection(const PathContext& path, const SurfacePoint& surface,
                               float shininess) = 0;
  // Told of every instance the current ray's subtree runs.
  virtual void noteShaded(std::uint32_t recordBit) = 0;
};

// Makes each tile's tracer for a pass and runs the tile's work with it.
class TileTracing {
 public:
  virtual ~TileTracing() = default;
  virtual void traceTile(std::size_t tile, SampleRange range,
                         const std::function<void(TileTracer&)>& work) = 0;
};

}  // namespace nqp
