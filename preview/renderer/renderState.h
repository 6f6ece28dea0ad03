// The render state of one intersection as nqpreview keeps it: the record the
// shader sees (miState, first, so that the shader's pointer is also a
// pointer to this), and what the renderer's functions need to answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/renderer.h"
#include "preview/renderer/pathContext.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/tileTracer.h"
#include "preview/stage/stage.h"

namespace nqp {

struct PreviewState {
  miState mi;
  const PathContext* path;         // of the ray that hit
  const ShaderInstance* instance;  // the instance being run, for mi_phen_eval
  miFunction record;               // what mi.shader points to
  SurfacePoint surface;            // the hit; mi.point and mi.normal are its point and normal
  std::int64_t tracedNanoseconds;  // spent in mi_trace_reflection by the current call
  // The direction the renderer made last at this hit, and how: a reflection
  // ray asked along it is known by where it came from.
  Vec3 made;
  DirectionKind madeKind;
  // mi_phen_eval's last value; valid until its next call on this state.
  alignas(16) unsigned char phenValue[sizeof(miColor)];
};

static_assert(std::is_standard_layout_v<PreviewState>);
static_assert(offsetof(PreviewState, mi) == 0);

inline PreviewState* previewState(miState* state) { return reinterpret_cast<PreviewState*>(state); }
inline const PreviewState* previewState(const miState* state) {
  return reinterpret_cast<const PreviewState*>(state);
}

// A state for the hit of a ray of the given type traced on the path, with
// the normals facing the ray (surfaceFacing).
PreviewState hitState(const PathContext& path, const Hit& hit, Vec3 incoming, miInteger rayType);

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
