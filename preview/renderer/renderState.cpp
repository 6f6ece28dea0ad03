/*
 * Makes the state a shader sees at a hit and runs shader instances on it. A shader may call back
 * into the renderer and so run another instance on the same state, which is why callShader() keeps
 * the outer call's fields on its own stack.
 */
#include "preview/renderer/renderState.h"

#include "preview/renderer/tileTracer.h"

namespace nqp {

PreviewState hitState(const PathContext& path, const Hit& hit, Vec3 incoming, miInteger rayType) {
  PreviewState state{};
  state.mi.type = rayType;
  state.surface = surfaceFacing(hit, incoming);
  // The one conversion to the renderer's records: the shader reads these,
  // nqpreview its own.
  state.mi.point = toMi(state.surface.point);
  state.mi.normal = toMi(state.surface.normal);
  state.path = &path;
  state.madeKind = DirectionKind::kOther;  // none made yet
  return state;
}

bool callShader(PreviewState& state, const ShaderInstance& instance, void* result) {
  const ShaderInstance* outerInstance = state.instance;
  const miFunction outerRecord = state.record;
  const std::int64_t outerTraced = state.tracedNanoseconds;
  state.instance = &instance;
  state.record.ghost_offs = instance.block.ghostOffset();
  state.mi.shader = &state.record;
  // Counts from zero for this call alone, so that only its own reflection rays are taken off
  // below.
  state.tracedNanoseconds = 0;

  miBoolean shaded = 0;
  if (state.path->render.timeShaders) {
    const std::int64_t spent =
        nanosecondsTaken([&] { shaded = instance.shade(result, &state.mi); });
    if (instance.fromLibrary()) {
      // Time spent tracing is not the shader's: a call of 100 ns that traced for 70 adds 30.
      state.path->stats.shaderNanoseconds += spent - state.tracedNanoseconds;
    }
  } else {
    shaded = instance.shade(result, &state.mi);
  }
  if (instance.fromLibrary()) ++state.path->stats.shaderCalls;
  state.path->tracer.noteShaded(instance.recordBit);

  state.instance = outerInstance;
  state.record = outerRecord;
  state.tracedNanoseconds = outerTraced;
  return shaded != 0;
}

}  // namespace nqp
