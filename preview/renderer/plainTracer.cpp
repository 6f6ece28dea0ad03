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

void PlainTracer::addEyeSamples(const RenderContext& render, ShadingStats& stats,
                                const PixelRange& pixel, Rgba& sum) {
  const PixelSamples pattern(static_cast<std::uint32_t>(pixel.x),
                             static_cast<std::uint32_t>(pixel.y),
                             static_cast<std::uint32_t>(pixel.count));
  for (int s = pixel.range.first; s < pixel.range.end; ++s) {
    const auto index = static_cast<std::uint32_t>(s);
    Sampler sampler(static_cast<std::uint32_t>(pixel.x), static_cast<std::uint32_t>(pixel.y),
                    index);
    const PathContext path{render, sampler, stats, 0, *this};
    sum = sum + shadeRay(path, EyeSample{*render.camera, pattern, pixel.x, pixel.y, index}.ray());
  }
}

void PlainTracer::traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                                  DirectionKind kind, miColor& result) {
  result = toMi(shadeRay(path, reflectionRay(from, asked, kind)));
}

Vec3 PlainTracer::glossyDirection(const PathContext& path, const SurfacePoint& surface,
                                  float shininess) {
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
