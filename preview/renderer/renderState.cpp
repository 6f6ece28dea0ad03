#include "preview/renderer/renderState.h"

namespace nqp {

namespace {

Vec3 facing(Vec3 normal, Vec3 incoming) { return dot(normal, incoming) > 0.0f ? -normal : normal; }

}  // namespace

PreviewState hitState(const PathContext& path, const Hit& hit, Vec3 incoming, miInteger rayType) {
  PreviewState state{};
  state.mi.type = rayType;
  state.mi.point = toMi(hit.point);
  state.mi.normal = toMi(facing(hit.normal, incoming));
  state.path = &path;
  state.incoming = incoming;
  state.geometricNormal = facing(hit.geometricNormal, incoming);
  return state;
}

bool callShader(PreviewState& state, const ShaderInstance& instance, void* result) {
  const ShaderInstance* outerInstance = state.instance;
  const miFunction outerRecord = state.record;
  const std::int64_t outerTraced = state.tracedNanoseconds;
  state.instance = &instance;
  state.record.ghost_offs = instance.block.ghostOffset();
  state.mi.shader = &state.record;
  state.tracedNanoseconds = 0;

  miBoolean shaded = 0;
  if (state.path->render.timeShaders) {
    const std::int64_t spent =
        nanosecondsTaken([&] { shaded = instance.shade(result, &state.mi); });
    if (instance.fromLibrary()) {
      state.path->stats.shaderNanoseconds += spent - state.tracedNanoseconds;
    }
  } else {
    shaded = instance.shade(result, &state.mi);
  }
  if (instance.fromLibrary()) ++state.path->stats.shaderCalls;

  state.instance = outerInstance;
  state.record = outerRecord;
  state.tracedNanoseconds = outerTraced;
  return shaded != 0;
}

}  // namespace nqp
