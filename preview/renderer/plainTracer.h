// The plain tracer: every ray traced, every direction made, nothing kept.
#pragma once

#include "preview/renderer/tileTracer.h"

namespace nqp {

class PlainTracer : public TileTracer {
 public:
  void addEyeSamples(const RenderContext& render, ShadingStats& stats, const PixelRange& pixel,
                     Rgba& sum) override;
  void traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                       DirectionKind kind, miColor& result) override;
  Vec3 glossyDirection(const PathContext& path, const SurfacePoint& surface,
                       float shininess) override;
  void noteShaded(std::uint32_t /*recordBit*/) override {}
};

// Plain tracers for every tile; nothing is kept, so one serves all threads.
TileTracing& plainTracing();

}  // namespace nqp
