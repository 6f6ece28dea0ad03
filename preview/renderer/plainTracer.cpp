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

Rgba PlainTracer::traceEye(const PathContext& path, const EyeSample& sample) {
  return shadeRay(path, sample.ray());
}

Rgba PlainTracer::trace(const PathContext& path, const Ray& ray) { return shadeRay(path, ray); }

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
