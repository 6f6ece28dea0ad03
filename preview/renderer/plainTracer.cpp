/*
 * Shades each ray afresh through shadeRay() and passes itself along in the path, so that the
 * reflections of a hit can come back to it. It has no state of its own, which is why single static
 * objects are enough.
 */
#include "preview/renderer/plainTracer.h"

#include "preview/renderer/trace.h"
#include "preview/stage/reflectionDirections.h"

namespace nqp {

namespace {

class PlainTracing : public TileTracing {
 public:
  void traceTile(std::size_t /*tile*/, SampleRange /*range*/,
                 const std::function<void(TileTracer&)>& work) override {
    work(plainTracer());
  }
};

}  // namespace

Rgba PlainTracer::traceEyeSample(const RenderContext& render, ShadingStats& stats,
                                 const EyeSample& sample) {
  // Seeded by the pixel and the sample's index alone, not by the tile or the thread.
  Sampler sampler(static_cast<std::uint32_t>(sample.x), static_cast<std::uint32_t>(sample.y),
                  sample.index);
  const PathContext path{render, sampler, stats, 0, *this};
  return shadeRay(path, sample.ray());
}

Rgba PlainTracer::traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                                  DirectionKind kind) {
  return shadeRay(path, reflectionRay(from, asked, kind));
}

Vec3 PlainTracer::glossyDirection(const PathContext& path, const SurfacePoint& surface,
                                  float shininess) {
  // Two statements, because the order in which a call's arguments are evaluated is unspecified and
  // could swap u1 and u2. RayReplay counts on exactly two draws here when it skips them for a
  // recalled direction.
  const float u1 = path.sampler.nextFloat();
  const float u2 = path.sampler.nextFloat();
  return nqp::glossyDirection(surface.incoming, surface.normal, surface.geometricNormal, shininess,
                              u1, u2);
}

TileTracer& plainTracer() {
  static PlainTracer tracer;
  return tracer;
}

TileTracing& plainTracing() {
  static PlainTracing tracing;
  return tracing;
}

}  // namespace nqp
