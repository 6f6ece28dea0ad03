// The plain tracer: every ray traced, every direction made, nothing kept.
#pragma once

#include "preview/renderer/tileTracer.h"

namespace nqp {

class PlainTracer : public TileTracer {
 public:
  Rgba traceEyeSample(const RenderContext& render, ShadingStats& stats,
                      const EyeSample& sample) override;
  Rgba traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                       DirectionKind kind) override;
  Vec3 glossyDirection(const PathContext& path, const SurfacePoint& surface,
                       float shininess) override;
  void noteShaded(std::uint32_t /*recordBit*/) override {}
};

// Plain tracers for every tile; nothing is kept, so one serves all threads.
TileTracing& plainTracing();

}  // namespace nqp
