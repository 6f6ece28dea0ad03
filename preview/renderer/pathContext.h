// What tracing hands from ray to ray: the context that every ray of a render
// shares, and the path of one eye sample through its reflections.
#pragma once

#include <cstdint>

#include "preview/stage/camera.h"
#include "preview/stage/environment.h"
#include "preview/stage/sampler.h"
#include "preview/stage/stage.h"

namespace nqp {

struct ShaderInstance;
class TileTracer;
class TileTracing;

// The plain tracer (plainTracer.h), which every path has unless its tile's
// tracing gives another.
TileTracer& plainTracer();

// Shared by every ray of one render; only read while rendering.
struct RenderContext {
  const Stage* stage = nullptr;
  const ShaderInstance* material = nullptr;  // what the objects that wear the shader wear
  const Camera* camera = nullptr;
  const Environment* environment = nullptr;
  int maxDepth = 4;           // reflection rays beyond this depth see the environment
  bool sampleFalloff = true;  // halve mi_sample's count at every reflection level
  bool timeShaders = false;   // measure the time spent inside shader calls
  // Makes each tile's tracer; nullptr for the plain one (tileTracer.h).
  TileTracing* tracing = nullptr;
};

// Counted per tile and summed afterwards, so threads never share a counter.
struct ShadingStats {
  std::uint64_t rays = 0;
  std::uint64_t shaderCalls = 0;
  std::int64_t shaderNanoseconds = 0;  // inside shader calls, without the rays they trace
};

// Everything one ray of an eye sample's path is traced with, in one object
// passed by reference, as pbrt passes its evaluation context: made per eye
// sample, and one level deeper for each reflection, which draws from the
// same sampler and counts into the same counters.
struct PathContext {
  const RenderContext& render;
  Sampler& sampler;                    // the eye sample's own sequence
  ShadingStats& stats;                 // the tile's
  int depth = 0;                       // of the ray being traced; 0 for the eye ray
  TileTracer& tracer = plainTracer();  // the tile's

  PathContext reflection() const { return {render, sampler, stats, depth + 1, tracer}; }
};

}  // namespace nqp
