// The render state of one intersection as nqpreview keeps it: the record the
// shader sees (miState, first, so that the shader's pointer is also a
// pointer to this), and what the renderer's functions need to answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/renderer.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/stage/camera.h"
#include "preview/stage/environment.h"
#include "preview/stage/sampler.h"
#include "preview/stage/stage.h"

namespace nqp {

// Shared by every ray of one render; only read while rendering.
struct RenderContext {
  const Stage* stage = nullptr;
  const Camera* camera = nullptr;
  const Environment* environment = nullptr;
  int maxDepth = 4;           // reflection rays beyond this depth see the environment
  bool sampleFalloff = true;  // halve mi_sample's count at every reflection level
  bool timeShaders = false;   // measure the time spent inside shader calls
};

// Counted per tile and summed afterwards, so threads never share a counter.
struct ShadingStats {
  std::uint64_t rays = 0;
  std::uint64_t shaderCalls = 0;
  std::int64_t shaderNanoseconds = 0;  // inside shader calls, without the rays they trace
};

struct PreviewState {
  miState mi;
  const RenderContext* context;
  Sampler* sampler;  // the pixel sample's, shared with the intersections it leads to
  ShadingStats* stats;
  const ShaderInstance* instance;  // the instance being run, for mi_phen_eval
  miFunction record;               // what mi.shader points to
  Vec3 incoming;                   // unit direction of the ray that hit
  Vec3 geometricNormal;            // the surface's own, unit length, facing the ray
  int depth;                       // 0 for an eye ray's hit
  std::int64_t tracedNanoseconds;  // spent in mi_trace_reflection by the current call
  // mi_phen_eval's last value; valid until its next call on this state.
  alignas(16) unsigned char phenValue[sizeof(miColor)];
};

static_assert(std::is_standard_layout_v<PreviewState>);
static_assert(offsetof(PreviewState, mi) == 0);

inline PreviewState* previewState(miState* state) { return reinterpret_cast<PreviewState*>(state); }
inline const PreviewState* previewState(const miState* state) {
  return reinterpret_cast<const PreviewState*>(state);
}

// A state for the hit of a ray of the given type; the normals are turned to
// face the ray, so that both sides of a surface shade alike.
PreviewState hitState(const RenderContext& context, Sampler& sampler, ShadingStats& stats,
                      const Hit& hit, Vec3 incoming, miInteger rayType, int depth);

// Runs `work` and answers how long it took.
template <typename Work>
std::int64_t nanosecondsTaken(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

// Runs the instance with the state: the state's shader record and instance
// are the instance's during the call and restored after it. False when the
// shader declines the state's ray type.
bool callShader(PreviewState& state, const ShaderInstance& instance, void* result);

}  // namespace nqp
